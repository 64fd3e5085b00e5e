/*
 * Counts a table's rows. The schema and table are quoted into the statement text, so each table
 * gives its own statement. count(*) is read as int8, and any server error becomes a CommandError
 * with the counting prefix.
 */
#include "database/mod/commands.hpp"

#include "database/mod/command_frame.hpp"
#include "database/pg/error.hpp"
#include "database/pg/sql_text.hpp"

namespace database {

asio::awaitable<std::int64_t> get_table_row_count(ConnectionTurn turn, std::string schema,
                                                  std::string table) {
  ConnectionLease lease = co_await acquire_connection(std::move(turn));
  const std::string sql = "\n        SELECT count(*) as count\n        FROM " +
                          pg::quote_identifier(schema) + "." + pg::quote_identifier(table) +
                          "\n    ";
  try {
    const pg::Row row = co_await lease->query_one(sql);
    co_return row.int8("count");
  } catch (const pg::Error& e) {
    throw step_failure("Falló al tratar de contar las filas: '", e);
  }
}

}  // namespace database
