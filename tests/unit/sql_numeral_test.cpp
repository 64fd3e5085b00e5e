/*
 * Tests that pg::float_numeral writes finite doubles as plain positional decimals with the fewest
 * digits that read back exactly, and throws pg::NumeralError for NaN and infinities, and that
 * pg::integer_numeral writes 64-bit integers as plain decimal. Fixed cases pin exact strings,
 * including negative zero, subnormals and the largest double. A seeded random sweep checks
 * round-trip, sign and minimality.
 */
#include "database/pg/sql_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

struct FloatCase {
  double value;
  std::string numeral;
};

TEST(FloatNumeral, WritesShortestPositionalDigits) {
  const std::vector<FloatCase> cases = {
      {1.0, "1"},
      {3.0, "3"},
      {0.25, "0.25"},
      {1e-7, "0.0000001"},
      {1e21, "1" + std::string(21, '0')},
      {-0.0, "-0"},
      {0.0, "0"},
      {0.1, "0.1"},
      {-0.25, "-0.25"},
      {123.456, "123.456"},
      {1.5e-10, "0.00000000015"},
      {12345678901234567890.0, "12345678901234567000"},  // only the digits that round-trip
      {9007199254740993.0, "9007199254740992"},          // 2^53 + 1 is not a double
      {0.30000000000000004, "0.30000000000000004"},
      {5e-324, "0." + std::string(323, '0') + "5"},  // smallest subnormal
      {1.7976931348623157e308, "17976931348623157" + std::string(292, '0')},
  };
  for (const FloatCase& c : cases) {
    SCOPED_TRACE(c.numeral);
    EXPECT_EQ(pg::float_numeral(c.value), c.numeral);
  }
}

// The digits must read back to the very same double, and no shorter string of digits may do so,
// over the whole range of magnitudes.
TEST(FloatNumeral, RandomDoublesRoundTripWithoutExponent) {
  // A fixed seed keeps failures reproducible, and reinterpreting raw 64-bit patterns covers every
  // exponent, subnormals included.
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 20000; ++i) {
    std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    const std::string numeral = pg::float_numeral(value);
    SCOPED_TRACE(numeral);
    // Only sign, digits and a point are allowed, so any exponent form fails here.
    ASSERT_EQ(numeral.find_first_not_of("-0123456789."), std::string::npos);
    ASSERT_EQ(std::strtod(numeral.c_str(), nullptr), value);
    // Checked separately because -0.0 compares equal to 0.0 in the strtod check above.
    ASSERT_EQ(std::signbit(value), numeral.front() == '-');

    // One significant digit fewer, correctly rounded, must not give the same double.
    std::string digits;
    for (char ch : numeral)
      if (ch >= '0' && ch <= '9') digits += ch;
    const std::size_t significant = digits.size() - digits.find_first_not_of('0');
    // Without a decimal point, trailing zeros only place the magnitude, so they are dropped. For
    // "12345678901234567000": 20 significant, 3 trailing, kept 17. For "0.25": digits "025", kept
    // 2.
    const std::size_t trailing = digits.size() - 1 - digits.find_last_not_of('0');
    const std::size_t kept = significant - (numeral.find('.') == std::string::npos ? trailing : 0);
    // A single digit cannot be shortened further.
    if (kept > 1) {
      char shorter[64];
      // Precision kept-2 in %e gives kept-1 significant digits, e.g. kept 17 gives 16.
      std::snprintf(shorter, sizeof shorter, "%.*e", static_cast<int>(kept) - 2, value);
      ASSERT_NE(std::strtod(shorter, nullptr), value) << shorter;
    }
  }
}

TEST(FloatNumeral, RefusesValuesWithoutNumeral) {
  for (double value :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(value);
    EXPECT_THROW(pg::float_numeral(value), pg::NumeralError);
  }
}

TEST(IntegerNumeral, WritesPlainDecimal) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "0"},
      {2, "2"},
      {-5, "-5"},
      {100, "100"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
  };
  for (const auto& [value, numeral] : cases) {
    SCOPED_TRACE(numeral);
    EXPECT_EQ(pg::integer_numeral(value), numeral);
  }
}

}  // namespace
