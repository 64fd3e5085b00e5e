/*
 * Once the lock is held, so a running command finishes first, closes the connection and answers a
 * fixed success text.
 */
#include "database/mod/commands.hpp"

#include <utility>

namespace database {

asio::awaitable<std::string> database_disconnect(ConnectionTurn turn) {
  ConnectionState& state = turn.state();
  runtime::FifoMutex::Guard guard = co_await wait_for_lock(std::move(turn));
  state.close();
  co_return "Se desconectó de manera exitosa";
}

}  // namespace database
