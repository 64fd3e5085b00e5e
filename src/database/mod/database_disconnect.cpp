#include "database/mod/commands.hpp"

namespace database {

asio::awaitable<std::string> database_disconnect(ConnectionState& state) {
  runtime::FifoMutex::Guard guard = co_await state.mutex.lock();
  state.manager.connection.reset();
  state.manager.details.reset();
  co_return "Se desconectó de manera exitosa";
}

}  // namespace database
