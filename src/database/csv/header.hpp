#pragma once

#include "args/kinds.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace database::csv {

// One column of the table that an import creates, in the file's column order.
struct Header {
  std::string name;
  std::string datatype;  // "TEXT", "INTEGER" or "REAL"; anything else is refused by the import
};

}  // namespace database::csv

namespace args {

// An object with the keys "name" and "datatype" (others ignored) or an array of the two texts,
// the name first, with the JSON reader's usual reasons ("missing field `datatype`", "invalid
// length 1, expected struct Header with 2 elements", ...). A name longer than the server keeps
// is refused as every schema, table or column name is (args/name.hpp).
template <>
struct Kind<database::csv::Header> {
  static database::csv::Header read(const nlohmann::json& value);
};

}  // namespace args
