#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace database::csv {

// The file system refused to open or read a file; what() is the system's own text
// ("No such file or directory").
class FileReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How much of a file is read at a time: large enough that a preview of ordinary rows needs one
// or two reads, small enough that memory does not follow the file's size.
inline constexpr std::size_t kReadBlockSize = 64 * 1024;

// Reads a file front to back in blocks, with plain blocking reads.
class FileBlocks {
 public:
  // Opens the file for reading; throws FileReadError, also for anything that is not a regular
  // file (a directory, a FIFO, a device, a socket), before a byte is read.
  explicit FileBlocks(const std::string& path);
  FileBlocks(const FileBlocks&) = delete;
  FileBlocks& operator=(const FileBlocks&) = delete;
  ~FileBlocks();

  // The next block: exactly kReadBlockSize bytes except at the end of the file, where it is
  // shorter, and then empty. Throws FileReadError. The view is valid until the next call.
  std::string_view next();

  // The file's permission bits (mode & 07777), as the open file reports them.
  unsigned permission_bits() const;

 private:
  int fd_ = -1;
  bool at_end_ = false;
  std::vector<char> buffer_;
};

}  // namespace database::csv
