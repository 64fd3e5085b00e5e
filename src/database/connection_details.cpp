/*
 * Reads connection details from an argument given either as an object keyed by field name or as an
 * array of six values in field order. Both forms go through one field reader indexed by position
 * in kFields, so that list's order and the switch cases must stay in step.
 */
#include "database/connection_details.hpp"

#include "args/reason.hpp"

#include <array>
#include <string_view>

namespace args {
namespace {

using database::ConnectionDetails;

constexpr std::size_t kFieldCount = 6;
constexpr std::array<std::string_view, kFieldCount> kFields = {"name",     "host", "port",
                                                               "database", "user", "password"};

// The index is a position in kFields, and every index past 4 lands on password. Both callers keep
// it below kFieldCount.
void read_field(ConnectionDetails& out, std::size_t field, const nlohmann::json& value) {
  switch (field) {
    case 0:
      out.name = Kind<std::string>::read(value);
      break;
    case 1:
      out.host = Kind<std::string>::read(value);
      break;
    case 2:
      out.port = Kind<std::uint16_t>::read(value);
      break;
    case 3:
      out.database = Kind<std::string>::read(value);
      break;
    case 4:
      out.user = Kind<std::string>::read(value);
      break;
    default:
      out.password = Kind<std::string>::read(value);
      break;
  }
}

}  // namespace

ConnectionDetails Kind<ConnectionDetails>::read(const nlohmann::json& value) {
  ConnectionDetails out;
  if (value.is_object()) {
    // A value of the wrong kind is reported before any missing field, as the reader meets the
    // values first and checks for absent fields only at the end, in field order.
    for (std::size_t i = 0; i < kFieldCount; ++i)
      if (auto it = value.find(std::string(kFields[i])); it != value.end()) read_field(out, i, *it);
    for (std::string_view field : kFields)
      if (!value.contains(std::string(field))) fail_missing_field(field);
    return out;
  }
  if (value.is_array()) {
    const std::size_t length = value.size();
    // The elements present are read before the length is judged, so a wrong-kind value among the
    // first six is reported ahead of a bad length. With seven elements, the first six are read and
    // then the length is refused.
    for (std::size_t i = 0; i < length && i < kFieldCount; ++i) read_field(out, i, value[i]);
    if (length < kFieldCount)
      fail_invalid_length(length, "struct ConnectionDetails with 6 elements");
    if (length > kFieldCount) fail_invalid_length(length, "fewer elements in array");
    return out;
  }
  // Numbers, strings, booleans and null all end here.
  fail_invalid_type(value, "struct ConnectionDetails");
}

}  // namespace args
