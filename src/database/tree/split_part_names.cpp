#include "database/tree/split_part_names.hpp"

#include "database/pg/sql_text.hpp"

namespace database::tree {
namespace {

// 100 - percentage exactly, for every 64-bit percentage: below -(2^63 - 101) the difference no
// longer fits a signed 64-bit integer (plain subtraction would overflow), but as it is then
// positive it fits an unsigned one, where modular subtraction gives the true value.
std::string hundred_minus(std::int64_t percentage) {
  if (percentage > 100) return pg::integer_numeral(100 - percentage);
  return std::to_string(100u - static_cast<std::uint64_t>(percentage));
}

}  // namespace

std::string train_part_name(std::string_view schema, std::string_view table,
                            std::int64_t percentage) {
  return std::string(schema) + "_" + std::string(table) + "_e" + pg::integer_numeral(percentage);
}

std::string test_part_name(std::string_view schema, std::string_view table,
                           std::int64_t percentage) {
  return std::string(schema) + "_" + std::string(table) + "_p" + hundred_minus(percentage);
}

}  // namespace database::tree
