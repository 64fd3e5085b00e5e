#include "database/csv/encoding_frontend.hpp"
#include "database/csv/get_csv_first_rows.hpp"
#include "lib/command_table.hpp"
#include "runtime/command_error.hpp"

#include <array>

namespace lib {
namespace {

// Each body reads its arguments in the commands' table order, so the first bad key is the one
// reported, then hands over to the command.

// The one command that runs on the UI thread: it never touches the connection or its lock.
nlohmann::ordered_json get_csv_first_rows(const args::Reader& a) {
  const auto file_path = a.read<std::string>("filePath");
  const auto delimiter = a.read<std::string>("delimiter");
  const auto quote = a.read<std::string>("quote");
  const auto encoding = a.read<database::csv::EncodingFrontend>("encoding");
  return database::csv::get_csv_first_rows(file_path, delimiter, quote, encoding);
}

constexpr std::array kCommands = {
    CommandSpec{"get_csv_first_rows", nullptr, get_csv_first_rows},
    CommandSpec{"table_from_file", not_built},
    CommandSpec{"cut_table_columns", not_built},
    CommandSpec{"divide_table_manual", not_built},
    CommandSpec{"get_column_data_distribution", not_built},
};

}  // namespace

std::span<const CommandSpec> preparation_commands() {
  return kCommands;
}

}  // namespace lib
