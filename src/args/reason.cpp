/*
 * Builds the reason texts the kinds throw: describe_found names what was found by its JSON type
 * and, for scalars, its value, and each fail helper sets that beside what was expected inside a
 * ReasonError. quoted_text also serves the name refusals, which show a name inside a longer
 * sentence.
 */
#include "args/reason.hpp"

#include <charconv>
#include <cmath>

namespace args {
namespace {

std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, end);
  // A whole number keeps a visible fraction, as in "5.0", so it never reads as an integer.
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string quoted_text(std::string_view text) {
  using nlohmann::json;
  // With ensure_ascii off, non-ASCII characters stay as they are; the replace handler writes
  // U+FFFD for invalid UTF-8 bytes instead of letting dump throw.
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string describe_found(const nlohmann::json& value) {
  using nlohmann::json;
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
      // The parser stores non-negative integers as unsigned, so both integer types are shown with
      // the same word.
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case json::value_t::string:
      return "string " + quoted_text(value.get<std::string>());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "unknown";
  }
}

void fail_invalid_type(const nlohmann::json& found, std::string_view expected) {
  throw ReasonError("invalid type: " + describe_found(found) + ", expected " +
                    std::string(expected));
}

void fail_invalid_value(const nlohmann::json& found, std::string_view expected) {
  throw ReasonError("invalid value: " + describe_found(found) + ", expected " +
                    std::string(expected));
}

void fail_invalid_length(std::size_t length, std::string_view expected) {
  throw ReasonError("invalid length " + std::to_string(length) + ", expected " +
                    std::string(expected));
}

void fail_missing_field(std::string_view field) {
  throw ReasonError("missing field `" + std::string(field) + "`");
}

}  // namespace args
