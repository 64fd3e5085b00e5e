#include "lib/command_table.hpp"

#include "runtime/command_error.hpp"

#include <array>

namespace lib {
namespace {

nlohmann::ordered_json csv_preview_not_built(const args::Reader& arguments) {
  throw runtime::CommandError("El comando " + arguments.command() +
                              " todavía no está implementado en esta versión");
}

constexpr std::array kCommands = {
    CommandSpec{"get_csv_first_rows", nullptr, csv_preview_not_built},
    CommandSpec{"table_from_file", not_built},
    CommandSpec{"cut_table_columns", not_built},
    CommandSpec{"divide_table_manual", not_built},
    CommandSpec{"get_column_data_distribution", not_built},
};

}  // namespace

std::span<const CommandSpec> preparation_commands() { return kCommands; }

}  // namespace lib
