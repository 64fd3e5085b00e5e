#pragma once

#include "database/pg/numeric.hpp"
#include "database/pg/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace database {

// One named column of a fetched row as the result tables show it: text-like values unchanged,
// integers in decimal, "char" as a signed byte, floats in shortest positional form, booleans as
// "true"/"false", numerics from their digit groups. None for NULL, for any other type, for a
// NaN or infinite numeric, and for a column the row lacks. Never throws.
std::optional<std::string> get_value_as_string(const pg::Row& row, std::string_view column);

// The numeric's text by its own digits (not the column's declared scale); none for NaN and the
// infinities. Examples: 12.50 -> "12.5000", 0.0000001 -> "1.0E-7", 10^16 -> "1e+16".
std::optional<std::string> numeric_text(const pg::Numeric& value);

// The shortest digits that read back to the same value, without exponent: 1e21 -> "1" and
// twenty-one zeros, 2.5e-5 -> "0.000025", -0.0 -> "-0", NaN -> "NaN", infinities "inf"/"-inf".
std::string float_text(double value);
std::string float_text(float value);

}  // namespace database
