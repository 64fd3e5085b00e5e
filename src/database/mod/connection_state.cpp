#include "database/mod/connection_state.hpp"

#include "runtime/command_error.hpp"

namespace database {

asio::awaitable<ConnectionLease> acquire_connection(ConnectionState& state) {
  runtime::FifoMutex::Guard guard = co_await state.mutex.lock();
  if (!state.manager.connection) {
    guard.release();
    throw runtime::CommandError("No hay una conexión Activa");
  }
  co_return ConnectionLease(std::move(guard), *state.manager.connection);
}

}  // namespace database
