/*
 * Lists the connection command names, cancel_query among them, as one span, each entry with
 * not_built beside it.
 */
#include "lib/command_table.hpp"

#include <array>

namespace lib {
namespace {

// The array's size is deduced from the entries, so adding one extends the span.
constexpr std::array kCommands = {
    CommandSpec{"database_connect", not_built},
    CommandSpec{"database_disconnect", not_built},
    CommandSpec{"test_connection", not_built},
    CommandSpec{"cancel_query", not_built},
    CommandSpec{"get_schemas", not_built},
    CommandSpec{"get_tables", not_built},
    CommandSpec{"get_columns", not_built},
    CommandSpec{"get_table_row_count", not_built},
};

}  // namespace

std::span<const CommandSpec> connection_commands() { return kCommands; }

}  // namespace lib
