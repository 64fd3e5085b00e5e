#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace database::tree {

// The names under which dividir_tabla creates the two parts of a split in algoritmos_arbol_datos:
// schema_table_e<percentage> for training and schema_table_p<100 - percentage> for testing
// (public, iris, 70: public_iris_e70 and public_iris_p30). No range is set on the percentage.
std::string train_part_name(std::string_view schema, std::string_view table,
                            std::int64_t percentage);
std::string test_part_name(std::string_view schema, std::string_view table,
                           std::int64_t percentage);

}  // namespace database::tree
