/*
 * Lists the tree evaluation and prediction command names as one span, each entry with not_built
 * beside it.
 */
#include "lib/command_table.hpp"

#include <array>

namespace lib {
namespace {

// The array's size is deduced from its five entries.
constexpr std::array kCommands = {
    CommandSpec{"evaluation_training_table", not_built},
    CommandSpec{"evaluation_percentage_split", not_built},
    CommandSpec{"evaluation_crossfold_validation", not_built},
    CommandSpec{"evaluation_specific_table", not_built},
    CommandSpec{"predict_table_values", not_built},
};

}  // namespace

std::span<const CommandSpec> tree_commands() { return kCommands; }

}  // namespace lib
