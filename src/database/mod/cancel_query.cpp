#include "database/mod/commands.hpp"

#include "database/mod/create_connection.hpp"
#include "database/pg/error.hpp"
#include "runtime/command_error.hpp"

#include <string>

namespace database {

asio::awaitable<void> cancel_query(ConnectionDetails details, std::int32_t pid) {
  pg::Connection connection = co_await create_connection(details);
  try {
    // The server's true or false is not examined: a pid that runs nothing is no failure.
    co_await connection.query("SELECT pg_cancel_backend(" + std::to_string(pid) + ")");
  } catch (const pg::Error& e) {
    throw runtime::CommandError(std::string("Error Cancelando la conexión: ") + e.what());
  }
}

}  // namespace database
