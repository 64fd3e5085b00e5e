#pragma once

#include <postgres_ext.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pg {

// One bound value of a statement ($1..$n), with the type it is sent as. Values travel in binary
// form, so numbers reach the server exactly (no text round trip of a double).
class Param {
 public:
  Param(std::string_view text);  // text
  Param(const std::string& text) : Param(std::string_view(text)) {}
  Param(const char* text) : Param(std::string_view(text)) {}
  Param(std::int16_t value);  // int2
  Param(std::int32_t value);  // int4
  Param(std::int64_t value);  // int8
  Param(float value);         // float4
  Param(double value);        // float8
  Param(bool value);          // bool

  // A NULL sent as the given type.
  static Param null(Oid type);

  template <typename T>
  Param(const std::optional<T>& value) : Param(value ? Param(*value) : null(Param(T{}).type())) {}

  Oid type() const { return type_; }
  bool is_null() const { return null_; }
  // The binary form of the value, as the server's receive function of its type reads it.
  const std::string& bytes() const { return bytes_; }

 private:
  Param(Oid type, std::string bytes, bool null)
      : type_(type), bytes_(std::move(bytes)), null_(null) {}

  Oid type_;
  std::string bytes_;
  bool null_ = false;
};

// The bound values of one statement: co_await conn.query(sql, pg::params(schema, 10)).
// Inside a coroutine use this rather than a braced list: GCC 12 cannot keep a braced list's
// backing array alive across a co_await ("array used as initializer").
template <typename... Values>
std::vector<Param> params(const Values&... values) {
  std::vector<Param> out;
  out.reserve(sizeof...(values));
  (out.emplace_back(values), ...);
  return out;
}

}  // namespace pg
