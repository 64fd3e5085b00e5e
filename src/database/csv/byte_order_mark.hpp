#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace database::csv {

// What a byte-order mark at the start of a file says: the encoding of the whole file (as the
// WHATWG Encoding Standard names it) and how many leading bytes the mark takes, which are not
// text. A mark wins over the encoding the user chose, in the preview and in the import alike.
struct ByteOrderMark {
  std::string_view encoding;  // "UTF-8", "UTF-16LE" or "UTF-16BE"
  std::size_t length = 0;

  bool is_utf8() const { return encoding == "UTF-8"; }
};

// The mark that `start` (the file's first three bytes, or the whole file when shorter) begins
// with: EF BB BF, FF FE or FE FF; none otherwise.
std::optional<ByteOrderMark> byte_order_mark(std::string_view start);

}  // namespace database::csv
