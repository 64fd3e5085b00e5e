/*
 * Turns names, texts and numbers into pieces of SQL text. quote_identifier and quote_literal share
 * one helper that wraps a text in its quote character. The numeral writers use std::to_chars, so
 * their output does not depend on the locale. float_numeral writes the number in scientific form
 * first and then rewrites it as a positional numeral.
 */
#include "database/pg/sql_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

namespace pg {
namespace {

// Each quote inside the text is doubled and nothing else changes: enclose("it's", '\'') gives
// 'it''s'. Every other byte is copied as it is.
std::string enclose(std::string_view text, char quote) {
  std::string out;
  out.reserve(text.size() + 2);
  out += quote;
  for (char c : text) {
    if (c == quote) out += quote;
    out += c;
  }
  out += quote;
  return out;
}

}  // namespace

std::string quote_identifier(std::string_view name) {
  return enclose(name, '"');
}

std::string quote_literal(std::string_view value) {
  return enclose(value, '\'');
}

std::string integer_numeral(std::int64_t value) {
  // 24 chars hold the longest int64, "-9223372036854775808" (20 chars), so to_chars cannot run out
  // of room.
  std::array<char, 24> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), end);
}

std::string float_numeral(double value) {
  if (!std::isfinite(value)) {
    throw NumeralError(std::string("el número ") +
                       (std::isnan(value) ? "NaN" : (value > 0 ? "inf" : "-inf")) +
                       " no es finito y no se puede escribir en una sentencia SQL");
  }
  // Shortest round-trip digits in scientific form, "-d.ddde-XX", whose exponent is then spelled
  // out: the server's float parser would take an exponent, but the statement texts are fixed
  // to plain positional numerals.
  std::array<char, 64> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::scientific);
  const std::string_view scientific(buffer.data(), static_cast<std::size_t>(end - buffer.data()));

  // Example: 123.45 becomes "1.2345e+02", which gives digits "12345" and exponent 2.
  const bool negative = scientific.front() == '-';
  const std::size_t e = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(negative ? 1 : 0, e - (negative ? 1 : 0)))
    if (c != '.') digits += c;
  int exponent = 0;
  const std::string_view exponent_text = scientific.substr(e + 1);
  // std::from_chars does not accept a leading '+', and to_chars writes one for exponents of zero
  // and above, so it is skipped here.
  const char* first = exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0);
  std::from_chars(first, exponent_text.data() + exponent_text.size(), exponent);

  // The value is 0.<digits> times ten to the power of `point`.
  const long point = static_cast<long>(exponent) + 1;
  const long count = static_cast<long>(digits.size());
  std::string out = negative ? "-" : "";
  // 0.25 ("2.5e-01") has point 0, so the result is "0.", then no zeros, then "25".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace pg
