#include "database/csv/encoding_frontend.hpp"
#include "database/csv/get_csv_first_rows.hpp"
#include "database/csv/header.hpp"
#include "database/csv/table_from_file.hpp"
#include "database/mod/column_distribution.hpp"
#include "database/mod/command_table.hpp"
#include "database/mod/cut_table.hpp"
#include "database/mod/split_table.hpp"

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

asio::awaitable<nlohmann::ordered_json> table_from_file(args::Reader a, CommandEnv env) {
  database::csv::CsvImport import;
  import.file_path = a.read<std::string>("filePath");
  import.delimiter = a.read<std::string>("delimiter");
  import.quote = a.read<std::string>("quote");
  import.encoding = a.read<database::csv::EncodingFrontend>("encoding");
  import.null_string = a.read<std::string>("nullString");
  import.table = a.read<std::string>("table");
  import.schema = a.read<std::string>("schema");
  import.headers = a.read<std::vector<database::csv::Header>>("headers");
  co_await database::csv::table_from_file(*env.state, std::move(import));
  co_return nullptr;
}

asio::awaitable<nlohmann::ordered_json> cut_table_columns(args::Reader a, CommandEnv env) {
  database::ColumnCut cut;
  cut.source_schema = a.read<std::string>("sourceSchema");
  cut.source_table = a.read<std::string>("sourceTable");
  cut.new_schema = a.read<std::string>("newSchema");
  cut.new_table = a.read<std::string>("newTable");
  cut.overwrite = a.read<bool>("overwrite");
  cut.columns = a.read<std::vector<std::string>>("columns");
  co_await database::cut_table_columns(*env.state, *env.app, std::move(cut));
  co_return nullptr;
}

asio::awaitable<nlohmann::ordered_json> divide_table_manual(args::Reader a, CommandEnv env) {
  database::NamedSplit split;
  split.source_schema = a.read<std::string>("sourceSchema");
  split.source_table = a.read<std::string>("sourceTable");
  split.training_schema = a.read<std::string>("trainingSchema");
  split.training_table = a.read<std::string>("trainingTable");
  split.test_schema = a.read<std::string>("testSchema");
  split.test_table = a.read<std::string>("testTable");
  split.overwrite = a.read<bool>("overwrite");
  split.percentage = a.read<std::int32_t>("percentage");
  co_return co_await database::divide_table_manual(*env.state, *env.app, std::move(split));
}

asio::awaitable<nlohmann::ordered_json> get_column_data_distribution(args::Reader a,
                                                                     CommandEnv env) {
  auto schema = a.read<std::string>("schema");
  auto table = a.read<std::string>("table");
  auto column = a.read<std::string>("column");
  const auto groups = co_await database::get_column_data_distribution(
      *env.state, std::move(schema), std::move(table), std::move(column));
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& group : groups) out.push_back(database::to_json(group));
  co_return out;
}

constexpr std::array kCommands = {
    CommandSpec{"get_csv_first_rows", nullptr, get_csv_first_rows},
    CommandSpec{"table_from_file", table_from_file},
    CommandSpec{"cut_table_columns", cut_table_columns},
    CommandSpec{"divide_table_manual", divide_table_manual},
    CommandSpec{"get_column_data_distribution", get_column_data_distribution},
};

}  // namespace

std::span<const CommandSpec> preparation_commands() {
  return kCommands;
}

}  // namespace lib
