#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace args {

// Why one JSON value could not be read as a kind. The texts follow the usual JSON-reader
// phrasing: "invalid type: null, expected i32", "invalid value: integer `70000`, expected u16".
class ReasonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the reader found, as the reasons name it: "null", "integer `5`", "string \"a\"", ...
std::string describe_found(const nlohmann::json& value);

// A text in double quotes, with quotes, backslashes and control characters escaped as JSON writes
// them (and any invalid UTF-8 replaced), so it can be shown inside another text.
std::string quoted_text(std::string_view text);

[[noreturn]] void fail_invalid_type(const nlohmann::json& found, std::string_view expected);
[[noreturn]] void fail_invalid_value(const nlohmann::json& found, std::string_view expected);
[[noreturn]] void fail_invalid_length(std::size_t length, std::string_view expected);
[[noreturn]] void fail_missing_field(std::string_view field);

}  // namespace args
