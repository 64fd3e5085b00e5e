/*
 * Maps the algorithm text to what cross_validation takes. selects_id3 alone decides, and both the
 * code and the extra parameters follow its answer.
 */
#include "database/tree/algorithm_choice.hpp"

#include "database/pg/sql_text.hpp"

namespace database::tree {

bool selects_id3(std::string_view algorithm) {
  return algorithm == "ID3";
}

std::string algorithm_code(std::string_view algorithm) {
  return selects_id3(algorithm) ? "id3" : "c45";
}

std::string extra_params(const TreeSettings& settings) {
  if (selects_id3(settings.algorithm)) return "";
  return ", " + pg::integer_numeral(settings.minimal_objects) + ", " +
         pg::float_numeral(settings.confidence_factor);
}

}  // namespace database::tree
