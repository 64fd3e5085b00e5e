#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace shell {

// Why a file of the per-user directories was not read or written: the system's text, or ours
// for a file the service will not touch. It follows "No se pudo leer el archivo X: ".
struct FileFailure {
  std::string cause;
};

// The whole content of the regular file at `path`. The last component is not followed when it
// is a link, and a file with more than one link (a hard link, which may be a file elsewhere) is
// refused; so is anything that is not a regular file, without waiting on it.
std::variant<std::string, FileFailure> read_data_file(const std::filesystem::path& path);

// Creates or replaces the file at `path` with exactly `contents`, as a careful desktop
// application does: the bytes go to a new temporary file in the same directory, which is
// flushed to disk and then renamed over `path`. A crash or a failed write leaves the old file
// whole, a failure leaves no temporary file behind, and the rename replaces the directory entry
// itself, never a file that a link swapped in at the last moment leads to. A `path` that is a
// symbolic link (dangling or not) or a file with more than one link is refused before anything
// is written. A replaced file keeps its permission bits; a new one gets 0666 less the
// file-creation mask.
std::optional<FileFailure> write_data_file(const std::filesystem::path& path,
                                           std::string_view contents);

}  // namespace shell
