#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace pg {

// A numeric value as the server holds it: base-10000 digit groups, the weight of the first group
// (group i stands for digits[i] * 10000^(weight - i)) and the display scale the server keeps for
// its own text. Decoded from the binary wire form, so no digit is lost in a conversion.
struct Numeric {
  enum class Kind { finite, nan, positive_infinity, negative_infinity };

  Kind kind = Kind::finite;
  bool negative = false;
  int weight = 0;
  int display_scale = 0;
  std::vector<std::uint16_t> digits;  // most significant first; empty for zero

  // Reads the binary form (ndigits, weight, sign, dscale, digits; all big-endian 16-bit).
  // Throws pg::DecodeError when the bytes are not a well-formed numeric.
  static Numeric from_binary(std::string_view bytes);
};

}  // namespace pg
