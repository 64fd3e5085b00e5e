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

}  // namespace

FileBlocks::FileBlocks(const std::string& path) : buffer_(kReadBlockSize) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) fail(errno);
}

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
