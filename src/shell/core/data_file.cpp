#include "shell/core/data_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

namespace shell {

namespace {

constexpr const char* kSymbolicLink =
    "es un enlace simbólico, y la aplicación no lee ni escribe a través de enlaces";
constexpr const char* kHardLinks =
    "tiene más de un enlace (enlaces duros), y la aplicación no lee ni escribe un archivo que "
    "también está en otro lugar";
constexpr const char* kNotRegular = "no es un archivo regular";

FileFailure system_failure(int error) {
  return FileFailure{std::strerror(error)};
}

// Closes on every path.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, reporting the error that a deferred write may only show here.
  int close() { return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno; }

 private:
  int fd_;
};

// What a regular file of ours must be; checked on the opened file or on the entry itself.
std::optional<FileFailure> refuse_entry(const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return FileFailure{kSymbolicLink};
  if (!S_ISREG(info.st_mode)) return FileFailure{kNotRegular};
  if (info.st_nlink > 1) return FileFailure{kHardLinks};
  return std::nullopt;
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return 0;
}

// A new file beside `path`, created exclusively (so never through a link someone placed
// there), hidden by its leading dot. The mode given to open() is cut by the file-creation mask.
std::variant<std::pair<Descriptor, std::filesystem::path>, FileFailure> create_temporary(
    const std::filesystem::path& path) {
  std::random_device entropy;
  std::uniform_int_distribution<unsigned> digit(0, 35);
  constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "." + path.filename().string() + ".";
    for (int i = 0; i < 8; ++i) name += kDigits[digit(entropy)];
    std::filesystem::path temporary = path;
    temporary.replace_filename(name);
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return std::pair{Descriptor(fd), std::move(temporary)};
    if (errno != EEXIST) return system_failure(errno);
  }
  return system_failure(EEXIST);
}

}  // namespace

std::variant<std::string, FileFailure> read_data_file(const std::filesystem::path& path) {
  // Without blocking, so a FIFO put in the directory cannot hold the service's thread.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) return errno == ELOOP ? FileFailure{kSymbolicLink} : system_failure(errno);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return system_failure(errno);
  if (auto refusal = refuse_entry(info)) return *refusal;

  std::string contents;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return system_failure(errno);
    }
    if (got == 0) return contents;
    contents.append(buffer, static_cast<std::size_t>(got));
  }
}

std::optional<FileFailure> write_data_file(const std::filesystem::path& path,
                                           std::string_view contents) {
  struct stat existing {};
  const bool replacing = ::lstat(path.c_str(), &existing) == 0;
  if (!replacing && errno != ENOENT) return system_failure(errno);
  if (replacing) {
    if (auto refusal = refuse_entry(existing)) return refusal;
  }

  auto created = create_temporary(path);
  if (auto* failure = std::get_if<FileFailure>(&created)) return *failure;
  auto& [file, temporary] = std::get<0>(created);
  int error = 0;
  if (replacing && ::fchmod(file.get(), existing.st_mode & 07777) != 0) error = errno;
  if (!error) error = write_all(file.get(), contents);
  // On disk before the rename, so the name never stands for a file that a crash empties.
  if (!error && ::fsync(file.get()) != 0) error = errno;
  if (const int closed = file.close(); !error) error = closed;
  if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error) {
    ::unlink(temporary.c_str());
    return system_failure(error);
  }
  // The rename itself is made durable with its directory; a failure here loses nothing written.
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
  Descriptor directory(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() >= 0) ::fsync(directory.get());
  return std::nullopt;
}

}  // namespace shell
