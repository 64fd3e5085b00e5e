#include "database/mod/connection_state.hpp"

#include "runtime/command_error.hpp"

namespace database {

asio::awaitable<runtime::FifoMutex::Guard> wait_for_lock(ConnectionTurn turn) {
  runtime::FifoMutex& mutex = turn.state().mutex;
  if (!turn.ticket_) co_return co_await mutex.lock();
  co_return co_await mutex.lock(std::move(*turn.ticket_));
}

asio::awaitable<ConnectionLease> acquire_connection(ConnectionTurn turn) {
  ConnectionState& state = turn.state();
  runtime::FifoMutex::Guard guard = co_await wait_for_lock(std::move(turn));
  if (!state.manager.connection) {
    guard.release();
    throw runtime::CommandError("No hay una conexión Activa");
  }
  co_return ConnectionLease(std::move(guard), *state.manager.connection);
}

}  // namespace database
