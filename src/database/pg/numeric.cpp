/*
 * Decodes the binary wire form of a numeric into Numeric: an eight-byte header of four big-endian
 * 16-bit words (count, weight, sign, display scale), then the digit groups, with the length, the
 * sign word and every digit checked before anything is returned.
 */
#include "database/pg/numeric.hpp"

#include "database/pg/error.hpp"

namespace pg {
namespace {

constexpr std::uint16_t kPositive = 0x0000;
constexpr std::uint16_t kNegative = 0x4000;
constexpr std::uint16_t kNaN = 0xC000;
constexpr std::uint16_t kPositiveInfinity = 0xD000;
constexpr std::uint16_t kNegativeInfinity = 0xF000;

// Joins the two bytes at `at` and `at + 1`, high byte first, so 0x01 0x02 gives 258; the caller
// must have checked that both bytes exist.
std::uint16_t word(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                    static_cast<unsigned char>(bytes[at + 1]));
}

}  // namespace

Numeric Numeric::from_binary(std::string_view bytes) {
  if (bytes.size() < 8) throw DecodeError("valor numeric mal formado");
  const std::uint16_t count = word(bytes, 0);
  // The length must match the count exactly: a count of 3 needs 8 + 6 = 14 bytes, and one byte
  // more or less throws.
  if (bytes.size() != 8 + 2 * static_cast<std::size_t>(count))
    throw DecodeError("valor numeric mal formado");

  Numeric n;
  // Reinterpreted as signed, so 0xFFFF gives a weight of -1.
  n.weight = static_cast<std::int16_t>(word(bytes, 2));
  const std::uint16_t sign = word(bytes, 4);
  n.display_scale = word(bytes, 6);
  switch (sign) {
    case kPositive:
      break;
    case kNegative:
      n.negative = true;
      break;
    // Special values return before any digit is read, leaving digits empty and negative false.
    case kNaN:
      n.kind = Kind::nan;
      return n;
    case kPositiveInfinity:
      n.kind = Kind::positive_infinity;
      return n;
    case kNegativeInfinity:
      n.kind = Kind::negative_infinity;
      return n;
    default:
      throw DecodeError("valor numeric mal formado");
  }
  n.digits.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint16_t digit = word(bytes, 8 + 2 * i);
    // Groups are base 10000, so any value of 10000 or more is rejected.
    if (digit >= 10000) throw DecodeError("valor numeric mal formado");
    n.digits.push_back(digit);
  }
  return n;
}

}  // namespace pg
