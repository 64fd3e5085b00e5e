#pragma once

#include "args/reason.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace args {

// Reads a record kind the way the pages may send it: an object keyed by the field names, or an
// array holding the fields in order. read_field(out, i, value) reads field i into out.
template <typename T, std::size_t N, typename ReadField>
T read_record(const nlohmann::json& value, const std::array<std::string_view, N>& fields,
              std::string_view struct_name, ReadField read_field) {
  T out;
  if (value.is_object()) {
    // A value of the wrong kind is reported before any missing field, as the reader meets the
    // values first and checks for absent fields only at the end, in field order.
    for (std::size_t i = 0; i < N; ++i)
      if (auto it = value.find(std::string(fields[i])); it != value.end()) read_field(out, i, *it);
    for (std::string_view field : fields)
      if (!value.contains(std::string(field))) fail_missing_field(field);
    return out;
  }
  const std::string kind = "struct " + std::string(struct_name);
  if (value.is_array()) {
    const std::size_t length = value.size();
    for (std::size_t i = 0; i < length && i < N; ++i) read_field(out, i, value[i]);
    if (length < N) fail_invalid_length(length, kind + " with " + std::to_string(N) + " elements");
    if (length > N) fail_invalid_length(length, "fewer elements in array");
    return out;
  }
  fail_invalid_type(value, kind);
}

}  // namespace args
