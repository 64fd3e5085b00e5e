/*
 * Adapts the connection, browsing, cut, split and distribution commands to the dispatcher. Each
 * entry reads its arguments from the args::Reader, takes its turn from the env it was given,
 * awaits the command and turns the result into the page's answer. The env type in an entry's
 * signature decides which CommandSpec constructor kCommands uses. That constructor decides whether
 * the dispatcher reserves the turn on arrival or the command makes it later. mod_commands exposes
 * the table for the dispatcher to join with the other folders' lists.
 */
#include "database/mod/commands.hpp"
#include "database/mod/command_table.hpp"
#include "database/mod/connection_details.hpp"

#include <array>

namespace database {
namespace {

// Each entry, named after its command with "_from_args", reads the command's arguments in the
// commands' table order, so the first bad key is the one reported, and hands over to the command
// itself, which alone bears the command's name.

asio::awaitable<nlohmann::ordered_json> database_connect_from_args(args::Reader a,
                                                                   UnreservedEnv env) {
  auto details = a.read<ConnectionDetails>("connectionDetails");
  // Here env.turn() makes an unreserved turn, so database_connect queues only when it reaches the
  // swap. The new connection is opened first, without the lock.
  co_return co_await database::database_connect(env.turn(), std::move(details));
}

asio::awaitable<nlohmann::ordered_json> database_disconnect_from_args(args::Reader,
                                                                      ReservedEnv env) {
  co_return co_await database::database_disconnect(env.turn());
}

asio::awaitable<nlohmann::ordered_json> test_connection_from_args(args::Reader, ReservedEnv env) {
  co_return co_await database::test_connection(env.turn());
}

asio::awaitable<nlohmann::ordered_json> cancel_query_from_args(args::Reader a, UnreservedEnv env) {
  auto details = a.read<ConnectionDetails>("connectionDetails");
  const auto pid = a.read<std::int32_t>("pid");
  // The pages know the connection by the process that first served it; since then the guard may
  // have opened it again on another.
  co_await database::cancel_query(std::move(details), env.state->process_ids.serving_for(pid));
  // cancel_query yields nothing, so the page receives JSON null.
  co_return nullptr;
}

asio::awaitable<nlohmann::ordered_json> get_schemas_from_args(args::Reader, ReservedEnv env) {
  // The Reader is ignored because get_schemas takes no arguments, though the turn was still
  // reserved on arrival.
  co_return co_await database::get_schemas(env.turn());
}

asio::awaitable<nlohmann::ordered_json> get_tables_from_args(args::Reader a, ReservedEnv env) {
  auto schema = read_name(a, "schema");
  co_return co_await database::get_tables(env.turn(), std::move(schema));
}

asio::awaitable<nlohmann::ordered_json> get_columns_from_args(args::Reader a, ReservedEnv env) {
  auto schema = read_name(a, "schema");
  auto table = read_name(a, "table");
  co_return co_await database::get_columns(env.turn(), std::move(schema), std::move(table));
}

asio::awaitable<nlohmann::ordered_json> get_table_row_count_from_args(args::Reader a,
                                                                      ReservedEnv env) {
  auto schema = read_name(a, "schema");
  auto table = read_name(a, "table");
  co_return co_await database::get_table_row_count(env.turn(), std::move(schema), std::move(table));
}

asio::awaitable<nlohmann::ordered_json> cut_table_columns_from_args(args::Reader a,
                                                                    ReservedEnv env) {
  ColumnCut cut;
  cut.source_schema = read_name(a, "sourceSchema");
  cut.source_table = read_name(a, "sourceTable");
  cut.new_schema = read_name(a, "newSchema");
  cut.new_table = read_name(a, "newTable");
  // A flag, not a name, so it is read directly and skips read_name's length check.
  cut.overwrite = a.read<bool>("overwrite");
  cut.columns = read_names(a, "columns");
  // env.app() is the sink the command sends its progress text through; the command returns
  // nothing, so the answer is null.
  co_await database::cut_table_columns(env.turn(), env.app(), std::move(cut));
  co_return nullptr;
}

asio::awaitable<nlohmann::ordered_json> divide_table_manual_from_args(args::Reader a,
                                                                      ReservedEnv env) {
  NamedSplit split;
  split.source_schema = read_name(a, "sourceSchema");
  split.source_table = read_name(a, "sourceTable");
  split.training_schema = read_name(a, "trainingSchema");
  split.training_table = read_name(a, "trainingTable");
  split.test_schema = read_name(a, "testSchema");
  split.test_table = read_name(a, "testTable");
  split.overwrite = a.read<bool>("overwrite");
  split.percentage = a.read<std::int32_t>("percentage");
  co_return co_await database::divide_table_manual(env.turn(), env.app(), std::move(split));
}

// Returning std::string makes this a ReservedTextBody, so kCommands stores it in
// reserved_text_body and the dispatcher writes the text as it is.
asio::awaitable<std::string> get_column_data_distribution_from_args(args::Reader a,
                                                                    ReservedEnv env) {
  auto schema = read_name(a, "schema");
  auto table = read_name(a, "table");
  auto column = read_name(a, "column");
  const auto groups = co_await database::get_column_data_distribution(
      env.turn(), std::move(schema), std::move(table), std::move(column));
  // The groups go straight to JSON text, never built as an ordered_json tree.
  co_return distributions_json(groups);
}

// std::array deduces its size from this list. The body's pointer type picks the CommandSpec
// constructor, and cancel_query is the only entry marked Runs::beside, so it can start while
// another command holds the lock.
constexpr std::array kCommands = {
    CommandSpec{"database_connect", database_connect_from_args},
    CommandSpec{"database_disconnect", database_disconnect_from_args},
    CommandSpec{"test_connection", test_connection_from_args},
    CommandSpec{"cancel_query", cancel_query_from_args, Runs::beside},
    CommandSpec{"get_schemas", get_schemas_from_args},
    CommandSpec{"get_tables", get_tables_from_args},
    CommandSpec{"get_columns", get_columns_from_args},
    CommandSpec{"get_table_row_count", get_table_row_count_from_args},
    CommandSpec{"cut_table_columns", cut_table_columns_from_args},
    CommandSpec{"divide_table_manual", divide_table_manual_from_args},
    CommandSpec{"get_column_data_distribution", get_column_data_distribution_from_args},
};

}  // namespace

// The span views a namespace-scope array, so it stays valid for the whole program.
std::span<const CommandSpec> mod_commands() {
  return kCommands;
}

}  // namespace database
