#include "database/mod/browsing.hpp"
#include "database/mod/command_table.hpp"
#include "database/mod/connection_commands.hpp"
#include "database/mod/connection_details.hpp"

#include <array>

namespace lib {
namespace {

// Each body reads its arguments in the commands' table order, so the first bad key is the one
// reported, then hands over to the database command.

asio::awaitable<nlohmann::ordered_json> database_connect(args::Reader a, CommandEnv env) {
  auto details = a.read<database::ConnectionDetails>("connectionDetails");
  co_return co_await database::database_connect(*env.state, std::move(details));
}

asio::awaitable<nlohmann::ordered_json> database_disconnect(args::Reader, CommandEnv env) {
  co_return co_await database::database_disconnect(*env.state);
}

asio::awaitable<nlohmann::ordered_json> test_connection(args::Reader, CommandEnv env) {
  co_return co_await database::test_connection(*env.state);
}

asio::awaitable<nlohmann::ordered_json> cancel_query(args::Reader a, CommandEnv) {
  auto details = a.read<database::ConnectionDetails>("connectionDetails");
  const auto pid = a.read<std::int32_t>("pid");
  co_await database::cancel_query(std::move(details), pid);
  co_return nullptr;
}

asio::awaitable<nlohmann::ordered_json> get_schemas(args::Reader, CommandEnv env) {
  co_return co_await database::get_schemas(*env.state);
}

asio::awaitable<nlohmann::ordered_json> get_tables(args::Reader a, CommandEnv env) {
  auto schema = a.read<std::string>("schema");
  co_return co_await database::get_tables(*env.state, std::move(schema));
}

asio::awaitable<nlohmann::ordered_json> get_columns(args::Reader a, CommandEnv env) {
  auto schema = a.read<std::string>("schema");
  auto table = a.read<std::string>("table");
  co_return co_await database::get_columns(*env.state, std::move(schema), std::move(table));
}

asio::awaitable<nlohmann::ordered_json> get_table_row_count(args::Reader a, CommandEnv env) {
  auto schema = a.read<std::string>("schema");
  auto table = a.read<std::string>("table");
  co_return co_await database::get_table_row_count(*env.state, std::move(schema), std::move(table));
}

constexpr std::array kCommands = {
    CommandSpec{"database_connect", database_connect},
    CommandSpec{"database_disconnect", database_disconnect},
    CommandSpec{"test_connection", test_connection},
    CommandSpec{"cancel_query", cancel_query},
    CommandSpec{"get_schemas", get_schemas},
    CommandSpec{"get_tables", get_tables},
    CommandSpec{"get_columns", get_columns},
    CommandSpec{"get_table_row_count", get_table_row_count},
};

}  // namespace

std::span<const CommandSpec> connection_commands() {
  return kCommands;
}

}  // namespace lib
