#include "database/csv/file_blocks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace database::csv {
namespace {

[[noreturn]] void fail(int error) {
  throw FileReadError(std::strerror(error));
}

std::string not_regular_text(mode_t mode) {
  const char* kind = "otra clase de entrada";
  if (S_ISDIR(mode))
    kind = "un directorio";
  else if (S_ISFIFO(mode))
    kind = "una tubería con nombre (FIFO)";
  else if (S_ISSOCK(mode))
    kind = "un socket";
  else if (S_ISCHR(mode) || S_ISBLK(mode))
    kind = "un dispositivo";
  return std::string("no es un archivo regular, es ") + kind;
}

// Only a regular file has an end that a reader can count on: a FIFO holds the reader until
// someone writes to it (the preview reads on the UI thread) and a device such as /dev/zero never
// ends. The open itself must not wait for a FIFO's writer, and the test is made on the opened
// descriptor, not on the path, so nothing swapped in between the test and the reads can pass.
int open_regular_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) fail(errno);
  struct stat info {};
  std::string refusal;
  if (::fstat(fd, &info) != 0)
    refusal = std::strerror(errno);
  else if (!S_ISREG(info.st_mode))
    refusal = not_regular_text(info.st_mode);
  // Reads of a regular file never wait anyway; the flag goes so that they are plainly blocking.
  else if (const int flags = ::fcntl(fd, F_GETFL);
           flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    refusal = std::strerror(errno);
  if (refusal.empty()) return fd;
  ::close(fd);
  throw FileReadError(refusal);
}

}  // namespace

FileBlocks::FileBlocks(const std::string& path)
    : fd_(open_regular_file(path)), buffer_(kReadBlockSize) {}

FileBlocks::~FileBlocks() {
  if (fd_ >= 0) ::close(fd_);
}

std::string_view FileBlocks::next() {
  std::size_t filled = 0;
  // A read may return less than asked before the end (pipes, signals); only 0 is the end.
  while (!at_end_ && filled < buffer_.size()) {
    const ssize_t got = ::read(fd_, buffer_.data() + filled, buffer_.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    if (got == 0) at_end_ = true;
    filled += static_cast<std::size_t>(got);
  }
  return {buffer_.data(), filled};
}

unsigned FileBlocks::permission_bits() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) fail(errno);
  return static_cast<unsigned>(info.st_mode) & 07777U;
}

}  // namespace database::csv
