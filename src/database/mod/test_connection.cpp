/*
 * Checks the leased connection with SELECT version() and answers the server's version text. A
 * failure becomes a CommandError with the server's message quoted.
 */
#include "database/mod/commands.hpp"

#include "database/pg/error.hpp"
#include "runtime/command_error.hpp"

#include <string>

namespace database {

asio::awaitable<std::string> test_connection(ConnectionTurn turn) {
  ConnectionLease lease = co_await acquire_connection(std::move(turn));
  try {
    const pg::Row row = co_await lease->query_one("SELECT version() as version");
    co_return row.text("version");
  } catch (const pg::Error& e) {
    throw runtime::CommandError(std::string("Error en la conexión: '") + e.what() + "'");
  }
}

}  // namespace database
