#pragma once

#include <filesystem>

namespace database::csv {

// A new, empty directory under the system's temporary directory (TMPDIR when set), with a fresh
// name on every call. It is removed with everything in it when the object goes; a failed removal
// is ignored.
//
// Others may enter it but not list it (0711): the database server reads the import's copy under
// its own operating-system user, which must be able to reach the one file it is named.
class TempDirectory {
 public:
  // Throws runtime::CommandError("Error creando directorio temporal: " + the system's text).
  TempDirectory();
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;
  ~TempDirectory();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace database::csv
