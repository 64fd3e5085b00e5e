#pragma once

#include "database/csv/header.hpp"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace database::csv {

// The two statements of an import. Every name is written as a quoted identifier and every value
// as a string literal, through the pg layer's quoting.

// "CREATE TABLE schema.table (name TYPE,...)". Only the type keywords TEXT, INTEGER and REAL are
// ever written; any other datatype throws ImportTypeRefused and nothing is built.
std::string create_table_statement(std::string_view schema, std::string_view table,
                                   const std::vector<Header>& headers);

class ImportTypeRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CopyOptions {
  std::string_view path;  // of the copy, as the server opens it
  std::string_view delimiter;
  std::string_view encoding;
  std::string_view quote;
  std::string_view null_string;
};

// The server-side COPY of the file into the new table, skipping the file's header line.
std::string copy_statement(std::string_view schema, std::string_view table,
                           const std::vector<Header>& headers, const CopyOptions& options);

}  // namespace database::csv
