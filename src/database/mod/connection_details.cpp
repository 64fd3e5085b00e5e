/*
 * Reads ConnectionDetails from JSON by handing read_record the six field names and a callback that
 * fills one member per field index.
 */
#include "database/mod/connection_details.hpp"

#include "args/reason.hpp"
#include "args/record.hpp"

#include <array>
#include <string_view>

namespace args {
namespace {

using database::ConnectionDetails;

constexpr std::size_t kFieldCount = 6;
// The position of each name must match its case in read_field, and it is also the order an array
// argument is read in.
constexpr std::array<std::string_view, kFieldCount> kFields = {"name",     "host", "port",
                                                               "database", "user", "password"};

void read_field(ConnectionDetails& out, std::size_t field, const nlohmann::json& value) {
  switch (field) {
    case 0:
      out.name = Kind<std::string>::read(value);
      break;
    case 1:
      out.host = Kind<std::string>::read(value);
      break;
    case 2:
      // Read as std::uint16_t, so a port outside that type's range is refused by
      // Kind<std::uint16_t>.
      out.port = Kind<std::uint16_t>::read(value);
      break;
    case 3:
      out.database = Kind<std::string>::read(value);
      break;
    case 4:
      out.user = Kind<std::string>::read(value);
      break;
    // Only index 5 reaches the default, which fills password.
    default:
      out.password = Kind<std::string>::read(value);
      break;
  }
}

}  // namespace

ConnectionDetails Kind<ConnectionDetails>::read(const nlohmann::json& value) {
  return read_record<ConnectionDetails>(value, kFields, "ConnectionDetails", read_field);
}

}  // namespace args
