#include "database/mod/commands.hpp"

#include "database/mod/create_connection.hpp"
#include "database/pg/error.hpp"
#include "runtime/command_error.hpp"

#include <utility>

namespace database {

asio::awaitable<std::int32_t> database_connect(ConnectionTurn turn, ConnectionDetails details) {
  ConnectionState& state = turn.state();
  pg::Connection connection = co_await create_connection(details);
  std::int32_t pid = 0;
  try {
    const pg::Row row = co_await connection.query_one("SELECT pg_backend_pid()");
    pid = row.int4("pg_backend_pid");
  } catch (const pg::Error& e) {
    // The new connection goes with this frame; the current one was never touched.
    throw runtime::CommandError(std::string("Error obteniendo PID de conexión: ") + e.what());
  }

  // Only the swap waits for the lock: a running command finishes on the old connection first.
  runtime::FifoMutex::Guard guard = co_await wait_for_lock(std::move(turn));
  state.open(std::move(connection), std::move(details), pid);
  co_return pid;
}

}  // namespace database
