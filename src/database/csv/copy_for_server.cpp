/*
 * Makes the temporary copy of an import file that the server reads, and checks that a path is
 * valid UTF-8 text. copy_for_server reads the file's first bytes and lets server_copy_plan choose
 * between a byte-for-byte copy and a copy decoded to UTF-8, then carries out that choice. Both
 * ways turn read, write and permission failures into one command error that carries the cause.
 */
#include "database/csv/copy_for_server.hpp"

#include "database/csv/byte_order_mark.hpp"
#include "database/csv/decoded_file.hpp"
#include "database/csv/file_blocks.hpp"
#include "runtime/command_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace database::csv {
namespace {

[[noreturn]] void fail(const std::string& cause) {
  throw runtime::CommandError("Error copiando el archivo a la carpeta temporal: " + cause);
}

// A new file for writing, closed on every path.
class OutputFile {
 public:
  OutputFile(const std::filesystem::path& path, unsigned permission_bits) {
    // O_EXCL refuses a path that already exists, so the copy only ever writes a file it created
    // itself. Mode 0600 holds only until fchmod sets the source's bits.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) fail(std::strerror(errno));
    // Set after creation: the mode given to open() is cut by the file-creation mask.
    if (::fchmod(fd_, permission_bits) != 0) fail(std::strerror(errno));
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      // A write may put fewer bytes than asked. The loop drops what was put and tries again, and
      // it retries after a signal interruption.
      const ssize_t put = ::write(fd_, bytes.data(), bytes.size());
      if (put < 0) {
        if (errno == EINTR) continue;
        fail(std::strerror(errno));
      }
      bytes.remove_prefix(static_cast<std::size_t>(put));
    }
  }

  void close() {
    // fd_ is cleared before close, so the destructor cannot close the descriptor a second time,
    // even when this close fails and throws.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail(std::strerror(errno));
  }

 private:
  int fd_ = -1;
};

void copy_bytes(const std::string& source, const std::filesystem::path& target) {
  std::error_code error;
  // With no copy options, copy_file reports an error when the target already exists.
  std::filesystem::copy_file(source, target, error);
  if (error) fail(error.message());
  // The source's permission bits are carried over in a separate step once the content is in place.
  // A failed status skips that step and goes to the error below.
  const auto bits = std::filesystem::status(source, error).permissions();
  if (!error) std::filesystem::permissions(target, bits, error);
  if (error) fail(error.message());
}

void copy_as_utf8(const std::string& source, const std::filesystem::path& target,
                  EncodingFrontend encoding) {
  try {
    DecodedFile input(source, encoding);
    OutputFile output(target, input.permission_bits());
    std::string text;
    while (input.next(text)) output.write(text);
    output.close();
  } catch (const FileReadError& e) {
    fail(e.what());
  }
}

// The first bytes of the file, where a byte-order mark would stand.
std::string file_start(const std::string& source) {
  try {
    FileBlocks file(source);
    // The first block holds up to kReadBlockSize bytes. substr keeps at most three of them, fewer
    // for a shorter file, which is the start that byte_order_mark expects.
    return std::string(file.next().substr(0, 3));
  } catch (const FileReadError& e) {
    fail(e.what());
  }
}

}  // namespace

ServerCopyPlan server_copy_plan(std::string_view start, EncodingFrontend encoding) {
  // A UTF-8 mark keeps the bytes as they are, and a UTF-16 mark forces decoding. For example, a
  // file starting FF FE with Latin1 chosen gives {true, "UTF8"}.
  if (const auto mark = byte_order_mark(start)) return {!mark->is_utf8(), "UTF8"};
  if (encoding == EncodingFrontend::Utf16 || encoding == EncodingFrontend::MacRoman)
    return {true, "UTF8"};
  // For example, Latin1 without a mark gives {false, "LATIN1"}.
  return {false, copy_encoding_name(encoding)};
}

ServerCopyPlan copy_for_server(const std::string& source, const std::filesystem::path& target,
                               EncodingFrontend encoding) {
  const ServerCopyPlan plan = server_copy_plan(file_start(source), encoding);
  if (plan.transcode_to_utf8)
    copy_as_utf8(source, target, encoding);
  else
    copy_bytes(source, target);
  return plan;
}

std::string path_text(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  // Measuring the UTF-16 length validates every sequence; an invalid one stops it.
  u_strFromUTF8(nullptr, 0, &length, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR)
    throw runtime::CommandError(
        "Error obteniendo la ruta de destino, ¿Tiene caracteres Especiales?");
  // The path's own bytes are returned unchanged; the conversion served only to check them.
  return bytes;
}

}  // namespace database::csv
