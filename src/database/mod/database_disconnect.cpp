#include "database/mod/commands.hpp"

#include <utility>

namespace database {

asio::awaitable<std::string> database_disconnect(ConnectionTurn turn) {
  ConnectionState& state = turn.state();
  runtime::FifoMutex::Guard guard = co_await wait_for_lock(std::move(turn));
  state.manager.connection.reset();
  state.manager.details.reset();
  state.process_ids.closed();
  co_return "Se desconectó de manera exitosa";
}

}  // namespace database
