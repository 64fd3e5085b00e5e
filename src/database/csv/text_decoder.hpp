#pragma once

#include "database/csv/encoding_frontend.hpp"

#include <memory>
#include <string>
#include <string_view>

struct UConverter;

namespace database::csv {

// Turns a file's bytes into UTF-8, block by block, with the same text as decoding the whole file
// at once: the converters keep a sequence that a block boundary cuts in two until the next block
// completes it. A malformed byte sequence becomes U+FFFD; decoding never fails.
class TextDecoder {
 public:
  // The decoder for a file that begins with `start` (its first three bytes, or the whole file
  // when shorter). A byte-order mark wins over `encoding`: EF BB BF is UTF-8, FF FE UTF-16LE and
  // FE FF UTF-16BE. mark_length() tells how many leading bytes the mark takes; they are not text.
  static TextDecoder for_file(std::string_view start, EncodingFrontend encoding);

  TextDecoder(TextDecoder&&) noexcept;
  TextDecoder& operator=(TextDecoder&&) noexcept;
  ~TextDecoder();

  std::size_t mark_length() const { return mark_length_; }

  // Appends the text of the next bytes of the file to `out`. With `last`, the end of the file
  // follows: an incomplete sequence left at the end becomes U+FFFD.
  void decode(std::string_view bytes, bool last, std::string& out);

 private:
  struct Converters;
  TextDecoder(std::unique_ptr<Converters> converters, std::size_t mark_length);

  std::unique_ptr<Converters> converters_;
  std::size_t mark_length_ = 0;
};

}  // namespace database::csv
