#include "database/csv/header.hpp"

#include "args/reason.hpp"

#include <array>
#include <string_view>

namespace args {
namespace {

using database::csv::Header;

constexpr std::size_t kFieldCount = 2;
constexpr std::array<std::string_view, kFieldCount> kFields = {"name", "datatype"};

void read_field(Header& out, std::size_t field, const nlohmann::json& value) {
  (field == 0 ? out.name : out.datatype) = Kind<std::string>::read(value);
}

}  // namespace

Header Kind<Header>::read(const nlohmann::json& value) {
  Header out;
  if (value.is_object()) {
    // Values of the wrong kind are met before absent fields, as with every record kind.
    for (std::size_t i = 0; i < kFieldCount; ++i)
      if (auto it = value.find(std::string(kFields[i])); it != value.end()) read_field(out, i, *it);
    for (std::string_view field : kFields)
      if (!value.contains(std::string(field))) fail_missing_field(field);
    return out;
  }
  if (value.is_array()) {
    const std::size_t length = value.size();
    for (std::size_t i = 0; i < length && i < kFieldCount; ++i) read_field(out, i, value[i]);
    if (length < kFieldCount) fail_invalid_length(length, "struct Header with 2 elements");
    if (length > kFieldCount) fail_invalid_length(length, "fewer elements in array");
    return out;
  }
  fail_invalid_type(value, "struct Header");
}

}  // namespace args
