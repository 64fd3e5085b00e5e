/*
 * Builds the one k-means statement whose text varies: a page of result rows, with its offset
 * written into the text.
 */
#include "database/clustering/statements.hpp"

namespace database::clustering::statements {

std::string results_page(std::int32_t page) {
  // For example, page 3 gives OFFSET 30 LIMIT 10.
  return "\n            SELECT * \n            FROM clustering.cl_result\n            OFFSET " +
         std::to_string(page * 10) + " \n            LIMIT 10\n        ";
}

}  // namespace database::clustering::statements
