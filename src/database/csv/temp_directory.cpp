#include "database/csv/temp_directory.hpp"

#include "runtime/command_error.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace database::csv {
namespace {

[[noreturn]] void fail(const std::string& cause) {
  throw runtime::CommandError("Error creando directorio temporal: " + cause);
}

}  // namespace

TempDirectory::TempDirectory() {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) fail(error.message());
  // mkdtemp picks a name nobody holds and creates it in one step, so no other process can
  // slip in a directory or link of its own under that name.
  std::string pattern = (base / "pgq-import-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) fail(std::strerror(errno));
  path_ = pattern;
  if (::chmod(path_.c_str(), 0711) != 0) {
    const int cause = errno;
    std::filesystem::remove(path_, error);
    fail(std::strerror(cause));
  }
}

TempDirectory::~TempDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace database::csv
