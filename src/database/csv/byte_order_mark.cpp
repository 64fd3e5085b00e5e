/*
 * Matches the start of a file against the three byte-order marks, trying the three-byte UTF-8 mark
 * first, and reports the one found.
 */
#include "database/csv/byte_order_mark.hpp"

namespace database::csv {

std::optional<ByteOrderMark> byte_order_mark(std::string_view start) {
  if (start.starts_with("\xEF\xBB\xBF")) return ByteOrderMark{"UTF-8", 3};
  if (start.starts_with("\xFF\xFE")) return ByteOrderMark{"UTF-16LE", 2};
  if (start.starts_with("\xFE\xFF")) return ByteOrderMark{"UTF-16BE", 2};
  return std::nullopt;
}

}  // namespace database::csv
