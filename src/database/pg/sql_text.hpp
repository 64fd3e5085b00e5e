#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// The one place that writes names and values into SQL text. Every statement built from a name
// or a value goes through these; no command quotes on its own.
namespace pg {

// A schema, table or column name between double quotes, each double quote doubled.
std::string quote_identifier(std::string_view name);

// A value between single quotes, each single quote doubled.
std::string quote_literal(std::string_view value);

// A value that has no SQL numeral (NaN and the infinities). Nothing has been written.
class NumeralError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// An integer in decimal: "-" for negative values, then the digits, without leading zeros, group
// separators or a plus sign.
std::string integer_numeral(std::int64_t value);

// The shortest decimal digits that read back to exactly the same double, in positional notation
// and never with an exponent: 1 -> "1", 0.25 -> "0.25", 1e-7 -> "0.0000001", 1e21 -> "1" and 21
// zeros, -0.0 -> "-0". The server reads it as an exact numeric, so no digit it would need is
// missing and none is invented. Throws NumeralError for NaN and the infinities, which no SQL
// numeral can stand for.
std::string float_numeral(double value);

}  // namespace pg
