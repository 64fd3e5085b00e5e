#include "database/mod/browsing.hpp"

#include "database/mod/browsing_statements.hpp"
#include "database/pg/error.hpp"
#include "database/pg/sql_text.hpp"
#include "runtime/command_error.hpp"

#include <string_view>

namespace database {
namespace {

runtime::CommandError failure(std::string_view prefix, const pg::Error& cause) {
  return runtime::CommandError(std::string(prefix) + cause.what() + "'");
}

// Runs a list statement and reads each row's one aliased column as text.
asio::awaitable<std::vector<std::string>> list_names(ConnectionState& state, std::string_view sql,
                                                     std::vector<pg::Param> params,
                                                     std::string column, std::string prefix) {
  ConnectionLease lease = co_await acquire_connection(state);
  try {
    const pg::Result result = co_await lease->query(sql, std::move(params));
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(result.size()));
    for (const pg::Row& row : result.rows()) names.push_back(row.text(column));
    co_return names;
  } catch (const pg::Error& e) {
    throw failure(prefix, e);
  }
}

}  // namespace

asio::awaitable<std::vector<std::string>> get_schemas(ConnectionState& state) {
  co_return co_await list_names(state, browsing_statements::schemas, {}, "schema",
                                "Falló al tratar de consultar los esquemas: '");
}

asio::awaitable<std::vector<std::string>> get_tables(ConnectionState& state, std::string schema) {
  co_return co_await list_names(state, browsing_statements::tables, pg::params(schema), "table",
                                "Falló al tratar de consultar las tablas: '");
}

asio::awaitable<std::vector<std::string>> get_columns(ConnectionState& state, std::string schema,
                                                      std::string table) {
  co_return co_await list_names(state, browsing_statements::columns, pg::params(schema, table),
                                "column", "Falló al tratar de consultar las columnas: '");
}

asio::awaitable<std::int64_t> get_table_row_count(ConnectionState& state, std::string schema,
                                                  std::string table) {
  ConnectionLease lease = co_await acquire_connection(state);
  const std::string sql = "\n        SELECT count(*) as count\n        FROM " +
                          pg::quote_identifier(schema) + "." + pg::quote_identifier(table) +
                          "\n    ";
  try {
    const pg::Row row = co_await lease->query_one(sql);
    co_return row.int8("count");
  } catch (const pg::Error& e) {
    throw failure("Falló al tratar de contar las filas: '", e);
  }
}

}  // namespace database
