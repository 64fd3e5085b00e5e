#include "database/csv/encoding_frontend.hpp"
#include "database/csv/get_csv_first_rows.hpp"
#include "database/csv/header.hpp"
#include "database/csv/table_from_file.hpp"
#include "database/mod/command_table.hpp"

#include <array>

namespace database::csv {
namespace {

// Each entry, named after its command with "_from_args", reads the command's arguments in the
// commands' table order, so the first bad key is the one reported, and hands over to the command
// itself, which alone bears the command's name.

// The one command that runs on the UI thread: it never touches the connection or its lock.
nlohmann::ordered_json get_csv_first_rows_from_args(const args::Reader& a) {
  const auto file_path = a.read<std::string>("filePath");
  const auto delimiter = a.read<std::string>("delimiter");
  const auto quote = a.read<std::string>("quote");
  const auto encoding = a.read<EncodingFrontend>("encoding");
  return csv::get_csv_first_rows(file_path, delimiter, quote, encoding);
}

asio::awaitable<nlohmann::ordered_json> table_from_file_from_args(args::Reader a,
                                                                  UnreservedEnv env) {
  CsvImport import;
  import.file_path = a.read<std::string>("filePath");
  import.delimiter = a.read<std::string>("delimiter");
  import.quote = a.read<std::string>("quote");
  import.encoding = a.read<EncodingFrontend>("encoding");
  import.null_string = a.read<std::string>("nullString");
  import.table = read_name(a, "table");
  import.schema = read_name(a, "schema");
  import.headers = a.read<std::vector<Header>>("headers");
  co_await csv::table_from_file(env.turn(), std::move(import));
  co_return nullptr;
}

constexpr std::array kCommands = {
    CommandSpec{"get_csv_first_rows", get_csv_first_rows_from_args},
    CommandSpec{"table_from_file", table_from_file_from_args},
};

}  // namespace
}  // namespace database::csv

namespace database {

std::span<const CommandSpec> csv_commands() {
  return csv::kCommands;
}

}  // namespace database
