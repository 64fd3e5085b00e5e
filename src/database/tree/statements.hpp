#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The statement texts of the tree commands, exactly as sent: every value is written into the
// text (names as string literals, counts as numerals), and the line feeds and leading blanks are
// part of the text that the server prepares, caches and logs.
namespace database::tree::statements {

inline constexpr std::string_view clear_texts = "DELETE FROM algoritmos_arbol.textos_evaluacion";
inline constexpr std::string_view show_report = "SELECT * FROM algoritmos_arbol.mostrar()";
inline constexpr std::string_view read_texts =
    "SELECT valor FROM algoritmos_arbol.textos_evaluacion";
inline constexpr std::string_view show_tree =
    "\n          SELECT * FROM algoritmos_arbol.mostrar_arbol();\n        ";
inline constexpr std::string_view show_tree_info =
    "\n          SELECT * FROM algoritmos_arbol.mostrar_info_arbol();\n        ";

// Throws pg::NumeralError when the confidence factor is not finite.
std::string create_c45(std::string_view table, std::string_view attribute, std::string_view schema,
                       std::int64_t minimal_objects, double confidence_factor);
std::string create_id3(std::string_view table, std::string_view attribute, std::string_view schema);
std::string evaluate(std::string_view table, std::string_view schema);
std::string split(std::string_view table, std::string_view schema, std::int64_t percentage);
std::string cross_validation(std::string_view table, std::string_view attribute,
                             std::string_view schema, std::string_view code,
                             std::string_view extra_params, std::int64_t folds);
std::string predict(std::string_view table, std::string_view schema, std::int64_t instances);

}  // namespace database::tree::statements
