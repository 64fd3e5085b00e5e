/*
 * Builds the two SQL texts of an import from the caller's schema, table and headers. Both
 * statements write the column names through pg::quote_identifier in the headers' order, so the
 * COPY column list matches the created table column for column. type_keyword turns each datatype
 * into one of three fixed keywords, or throws before any statement text is returned.
 */
#include "database/csv/import_statements.hpp"

#include "database/pg/sql_text.hpp"

#include <array>

namespace database::csv {
namespace {

// Compared byte for byte, so "text" or "TEXT " is refused like any other word.
constexpr std::array<std::string_view, 3> kTypeKeywords = {"TEXT", "INTEGER", "REAL"};

// The keyword itself, never the caller's text: a type name is the one part of these statements
// that cannot be quoted, so anything outside the list must not reach the server.
std::string_view type_keyword(const Header& header) {
  for (std::string_view keyword : kTypeKeywords)
    if (header.datatype == keyword) return keyword;
  throw ImportTypeRefused("el tipo de dato \"" + header.datatype + "\" de la columna \"" +
                          header.name + "\" no está permitido; use TEXT, INTEGER o REAL");
}

std::string table_name(std::string_view schema, std::string_view table) {
  // Schema and table are quoted separately and joined by a dot, so a dot inside either name stays
  // part of that name.
  return pg::quote_identifier(schema) + "." + pg::quote_identifier(table);
}

}  // namespace

std::string create_table_statement(std::string_view schema, std::string_view table,
                                   const std::vector<Header>& headers) {
  std::string columns;
  for (const Header& header : headers) {
    // A comma goes before every column but the first; an empty header list gives "()".
    if (!columns.empty()) columns += ",";
    columns += pg::quote_identifier(header.name);
    columns += " ";
    columns += type_keyword(header);
  }
  return "CREATE TABLE " + table_name(schema, table) + " (" + columns + ")";
}

std::string copy_statement(std::string_view schema, std::string_view table,
                           const std::vector<Header>& headers, const CopyOptions& options) {
  std::string columns;
  for (const Header& header : headers) {
    if (!columns.empty()) columns += ",";
    columns += pg::quote_identifier(header.name);
  }
  // The newlines and indentation are only layout inside the one statement sent.
  const std::string indent(16, ' ');
  const std::string option_indent(20, ' ');
  return "\n" + indent + "COPY " + table_name(schema, table) + " (" + columns + ")\n" + indent +
         "FROM " + pg::quote_literal(options.path) + "\n" + indent + "WITH (\n" + option_indent +
         "FORMAT csv,\n" + option_indent + "HEADER true,\n" + option_indent + "DELIMITER " +
         pg::quote_literal(options.delimiter) + ",\n" + option_indent + "ENCODING " +
         pg::quote_literal(options.encoding) + ",\n" + option_indent + "QUOTE " +
         pg::quote_literal(options.quote) + ",\n" + option_indent + "NULL " +
         pg::quote_literal(options.null_string) + "\n" + indent + ")\n" + std::string(12, ' ');
}

}  // namespace database::csv
