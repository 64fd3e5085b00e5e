#include "database/csv/header.hpp"

#include "args/name.hpp"
#include "args/reason.hpp"
#include "args/record.hpp"

#include <array>
#include <string_view>

namespace args {
namespace {

using database::csv::Header;

constexpr std::size_t kFieldCount = 2;
constexpr std::array<std::string_view, kFieldCount> kFields = {"name", "datatype"};

void read_field(Header& out, std::size_t field, const nlohmann::json& value) {
  // The name becomes a column of the created table, so it keeps the server's limit on names.
  if (field == 0)
    out.name = Kind<Name>::read(value).text;
  else
    out.datatype = Kind<std::string>::read(value);
}

}  // namespace

Header Kind<Header>::read(const nlohmann::json& value) {
  return read_record<Header>(value, kFields, "Header", read_field);
}

}  // namespace args
