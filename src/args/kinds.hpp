/*
 * Turns one JSON value into a C++ value picked by type: each Kind specialisation checks the JSON
 * type, and the integer ones also the range, then returns the value or throws ReasonError through
 * the helpers of args/reason.hpp. The integer kinds share read_integer; a vector reads each
 * element with that element's own Kind, so one bad element fails the whole read with its reason.
 */
#pragma once

#include "args/reason.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace args {

// Kind<T>::read turns one JSON value into T or throws ReasonError. A record kind is added by
// specialising Kind for its type next to the record (see database/mod/connection_details.hpp).
template <typename T>
struct Kind;

namespace detail {

// A JSON integer is held as unsigned or as signed, so each form is bounded on its own; a float
// such as 5.0 is never an integer here and fails as a type, not a value. For u16, 70000 exceeds
// 65535 and gives "invalid value: integer `70000`, expected u16".
template <typename Int>
Int read_integer(const nlohmann::json& value, const char* expected) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      const auto u = value.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
        fail_invalid_value(value, expected);
      return static_cast<Int>(u);
    }
    const auto i = value.get<std::int64_t>();
    // For u16 the minimum is 0, so -1 fails here; positive values are compared as unsigned so one
    // test holds for every Int.
    if (i < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
        (i > 0 && static_cast<std::uint64_t>(i) >
                      static_cast<std::uint64_t>(std::numeric_limits<Int>::max())))
      fail_invalid_value(value, expected);
    return static_cast<Int>(i);
  }
  fail_invalid_type(value, expected);
}

}  // namespace detail

template <>
struct Kind<std::string> {
  static std::string read(const nlohmann::json& value) {
    if (!value.is_string()) fail_invalid_type(value, "a string");
    return value.get<std::string>();
  }
};

template <>
struct Kind<std::int32_t> {
  static std::int32_t read(const nlohmann::json& v) {
    return detail::read_integer<std::int32_t>(v, "i32");
  }
};

template <>
struct Kind<std::int64_t> {
  static std::int64_t read(const nlohmann::json& v) {
    return detail::read_integer<std::int64_t>(v, "i64");
  }
};

template <>
struct Kind<std::uint16_t> {
  static std::uint16_t read(const nlohmann::json& v) {
    return detail::read_integer<std::uint16_t>(v, "u16");
  }
};

template <>
struct Kind<double> {
  static double read(const nlohmann::json& value) {
    // is_number also accepts integers, so 5 is read as 5.0.
    if (!value.is_number()) fail_invalid_type(value, "f64");
    return value.get<double>();
  }
};

template <>
struct Kind<bool> {
  static bool read(const nlohmann::json& value) {
    if (!value.is_boolean()) fail_invalid_type(value, "a boolean");
    return value.get<bool>();
  }
};

template <typename T>
struct Kind<std::vector<T>> {
  static std::vector<T> read(const nlohmann::json& value) {
    if (!value.is_array()) fail_invalid_type(value, "a sequence");
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& element : value) out.push_back(Kind<T>::read(element));
    return out;
  }
};

}  // namespace args
