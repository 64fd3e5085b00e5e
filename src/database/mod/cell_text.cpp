/*
 * Turns fetched cells into the text the result tables show. get_value_as_string looks the column
 * up, gives none for a missing or NULL cell, and picks a conversion by type: text-like values as
 * they are, integers by std::to_string, floats by shortest_fixed, numerics by numeric_text, which
 * rebuilds the decimal from four-digit groups and a weight. A pg::DecodeError from any reader
 * becomes none.
 */
#include "database/mod/cell_text.hpp"

#include "database/pg/error.hpp"
#include "database/pg/type_oids.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace database {
namespace {

template <typename Float>
std::string shortest_fixed(Float value) {
  // NaN and the infinities get their own spelling here, ahead of to_chars, which would write
  // "nan".
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Fixed notation of the smallest subnormal double needs about 330 characters.
  char buffer[512];
  // With a format but no precision, to_chars writes the shortest digits that read back to the same
  // value.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return {};
  return std::string(buffer, end);
}

}  // namespace

std::string float_text(double value) {
  return shortest_fixed(value);
}
std::string float_text(float value) {
  return shortest_fixed(value);
}

std::optional<std::string> numeric_text(const pg::Numeric& value) {
  if (value.kind != pg::Numeric::Kind::finite) return std::nullopt;

  // Drop all-zero groups at both ends; the weight follows the first remaining group.
  std::size_t first = 0, last = value.digits.size();
  while (first < last && value.digits[first] == 0) ++first;
  while (last > first && value.digits[last - 1] == 0) --last;
  if (first == last) return "0";
  const long groups = static_cast<long>(last - first);
  // Each leading zero group skipped lowers the weight by one, so the value stays the same.
  const long weight = value.weight - static_cast<long>(first);

  // D: the groups written one after another; s: the decimal places D stands for.
  std::string digits = std::to_string(value.digits[first]);
  for (std::size_t i = first + 1; i < last; ++i) {
    const std::string group = std::to_string(value.digits[i]);
    // Every group after the first is padded to four digits, e.g. 5 becomes "0005".
    digits.append(4 - group.size(), '0');
    digits += group;
  }
  // Example 12.50: groups [12, 5000] with weight 0 give D "125000" and scale 4*(2-0-1) = 4,
  // written "12.5000".
  const long scale = 4 * (groups - weight - 1);
  const long n = static_cast<long>(digits.size());

  std::string out = value.negative ? "-" : "";
  // More than five zeros between the point and D: exponent form, e.g. groups [10], weight -2 give
  // D "10", scale 8, so "1.0E-7".
  if (scale > 0 && scale - n > 5) {
    out += digits[0];
    if (n > 1) out += "." + digits.substr(1);
    out += "E" + std::to_string(n - scale - 1);
  } else if (scale < 0 && -scale > 15) {
    out += digits + "e+" + std::to_string(-scale);
  } else if (scale <= 0) {
    out += digits + std::string(static_cast<std::size_t>(-scale), '0');
  } else if (scale < n) {
    out += digits.substr(0, static_cast<std::size_t>(n - scale)) + "." +
           digits.substr(static_cast<std::size_t>(n - scale));
  } else {
    // D lies entirely after the point, behind scale - n zeros.
    out += "0." + std::string(static_cast<std::size_t>(scale - n), '0') + digits;
  }
  return out;
}

std::optional<std::string> get_value_as_string(const pg::Row& row, std::string_view column) {
  const std::optional<int> index = row.find_column(column);
  if (!index || row.is_null(*index)) return std::nullopt;
  try {
    if (row.is_text_like(*index)) return row.text(column);
    switch (row.column_type(*index)) {
      case pg::oid::int8:
        return std::to_string(row.int8(column));
      case pg::oid::int4:
        return std::to_string(row.int4(column));
      case pg::oid::int2:
        return std::to_string(row.int2(column));
      case pg::oid::internal_char:
        // The internal "char" is read as a signed byte, so byte 0xFF shows as "-1".
        return std::to_string(static_cast<int>(row.get<std::int8_t>(column)));
      case pg::oid::float8:
        return float_text(row.float8(column));
      case pg::oid::float4:
        return float_text(row.float4(column));
      case pg::oid::boolean:
        return row.boolean(column) ? "true" : "false";
      case pg::oid::numeric:
        return numeric_text(row.numeric(column));
      default:
        return std::nullopt;
    }
  } catch (const pg::DecodeError&) {
    // A malformed value reads as "not this type": no text, and nothing else changes.
    return std::nullopt;
  }
}

}  // namespace database
