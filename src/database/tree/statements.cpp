/*
 * Writes the SQL text of each call into algoritmos_arbol. Every table, attribute, schema and code
 * goes in as a quoted literal, integers go in as bare numerals, and the confidence factor goes
 * through float_numeral, so each builder only concatenates. The newlines and indents only lay out
 * the text and mean nothing to the server.
 */
#include "database/tree/statements.hpp"

#include "database/pg/sql_text.hpp"

namespace database::tree::statements {
namespace {

// The callers here pass only small positive constants, so the cast from int never sees a negative
// count.
std::string indent(int spaces) {
  return std::string(static_cast<std::size_t>(spaces), ' ');
}

}  // namespace

std::string create_c45(std::string_view table, std::string_view attribute, std::string_view schema,
                       std::int64_t minimal_objects, double confidence_factor) {
  // For "iris", "class", "public", 2 and 0.25, the call reads crear_arbol_c45('iris', 'class',
  // 'public', 2, 0.25).
  return "\n" + indent(12) + "SELECT * FROM\n" + indent(12) +
         "algoritmos_arbol.crear_arbol_c45(\n" + indent(16) + pg::quote_literal(table) + ", " +
         pg::quote_literal(attribute) + ", " + pg::quote_literal(schema) + ", " +
         pg::integer_numeral(minimal_objects) + ", " + pg::float_numeral(confidence_factor) + "\n" +
         indent(12) + ")\n" + indent(8);
}

std::string create_id3(std::string_view table, std::string_view attribute,
                       std::string_view schema) {
  return "\n" + indent(12) + "SELECT * FROM\n" + indent(12) +
         "algoritmos_arbol.crear_arbol_id3(\n" + indent(16) + pg::quote_literal(table) + ", " +
         pg::quote_literal(attribute) + ", " + pg::quote_literal(schema) + "\n" + indent(12) +
         ")\n" + indent(8);
}

std::string evaluate(std::string_view table, std::string_view schema) {
  return "\n" + indent(12) + "SELECT * FROM\n" + indent(12) + "algoritmos_arbol.evaluar_tabla(" +
         pg::quote_literal(table) + ", " + pg::quote_literal(schema) + ");\n" + indent(12);
}

// Unlike the other counts, the percentage goes in as a quoted text: 70 becomes '70'.
std::string split(std::string_view table, std::string_view schema, std::int64_t percentage) {
  return "\n" + indent(16) + "SELECT * FROM algoritmos_arbol.dividir_tabla(\n" + indent(20) +
         pg::quote_literal(table) + ", " + pg::quote_literal(schema) + ", " +
         pg::quote_literal(pg::integer_numeral(percentage)) + "\n" + indent(16) + ");\n" +
         indent(12);
}

std::string cross_validation(std::string_view table, std::string_view attribute,
                             std::string_view schema, std::string_view code,
                             std::string_view extra_params, std::int64_t folds) {
  // extra_params goes in as one quoted text: ", 2, 0.25" becomes ', 2, 0.25', and ID3's empty text
  // becomes ''.
  return "\n" + indent(16) + "SELECT * FROM algoritmos_arbol.cross_validation(" +
         pg::quote_literal(table) + ", " + pg::quote_literal(attribute) + ", " +
         pg::quote_literal(schema) + ", " + pg::quote_literal(code) + ", " +
         pg::quote_literal(extra_params) + ", " + pg::integer_numeral(folds) + ");\n" + indent(12);
}

// Unlike the builders above, this text has no leading newline and no trailing semicolon.
std::string predict(std::string_view table, std::string_view schema, std::int64_t instances) {
  return "SELECT * FROM algoritmos_arbol.predecir_tabla(" + pg::quote_literal(table) + ", " +
         pg::quote_literal(schema) + ", " + pg::integer_numeral(instances) + ")";
}

}  // namespace database::tree::statements
