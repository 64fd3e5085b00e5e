/*
 * Refuses a C4.5 call whose confidence factor has no numeral form, before any statement is built.
 */
#include "database/tree/tree_transaction.hpp"

#include "database/tree/algorithm_choice.hpp"
#include "runtime/command_error.hpp"

#include <cmath>

namespace database::tree {

void require_writable_confidence(const TreeSettings& settings) {
  // A NaN factor passes for ID3.
  if (!selects_id3(settings.algorithm) && !std::isfinite(settings.confidence_factor))
    throw runtime::CommandError("El factor de confianza debe ser un número finito");
}

}  // namespace database::tree
