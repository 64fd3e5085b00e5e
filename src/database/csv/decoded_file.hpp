#pragma once

#include "database/csv/encoding_frontend.hpp"
#include "database/csv/file_blocks.hpp"
#include "database/csv/text_decoder.hpp"

#include <optional>
#include <string>

namespace database::csv {

// A file's text in UTF-8, read and decoded one block at a time, so that a reader that needs only
// the beginning of a large file reads only that. Read failures throw FileReadError.
class DecodedFile {
 public:
  // Opens the file and reads its first block, which chooses the decoder.
  DecodedFile(const std::string& path, EncodingFrontend encoding);

  // Replaces `text` with the next piece of the file's text (possibly empty) and returns true, or
  // returns false once the whole file has been given.
  bool next(std::string& text);

  unsigned permission_bits() const { return blocks_.permission_bits(); }

 private:
  void read_block();

  FileBlocks blocks_;
  std::string_view block_;  // read but not yet decoded
  bool last_block_ = false;
  std::optional<TextDecoder> decoder_;
  bool done_ = false;
};

}  // namespace database::csv
