#include "database/csv/decoded_file.hpp"

namespace database::csv {

DecodedFile::DecodedFile(const std::string& path, EncodingFrontend encoding) : blocks_(path) {
  read_block();
  decoder_.emplace(TextDecoder::for_file(block_.substr(0, 3), encoding));
  block_.remove_prefix(decoder_->mark_length());
}

void DecodedFile::read_block() {
  block_ = blocks_.next();
  // Blocks are full except the last; a file that fills its last block exactly ends with an
  // empty one, so the decoder is still flushed once.
  last_block_ = block_.size() < kReadBlockSize;
}

bool DecodedFile::next(std::string& text) {
  text.clear();
  if (done_) return false;
  decoder_->decode(block_, last_block_, text);
  if (last_block_)
    done_ = true;
  else
    read_block();
  return true;
}

}  // namespace database::csv
