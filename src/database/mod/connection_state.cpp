#include "database/mod/connection_state.hpp"

#include "database/mod/create_connection.hpp"
#include "runtime/command_error.hpp"

#include <optional>
#include <string>
#include <utility>

namespace database {

asio::awaitable<runtime::FifoMutex::Guard> wait_for_lock(ConnectionTurn turn) {
  runtime::FifoMutex& mutex = turn.state().mutex;
  // Two statements, not one conditional expression: built by GCC 12, that form let the next
  // command take the lock while this one still ran.
  runtime::FifoMutex::Guard guard;
  if (turn.ticket_)
    guard = co_await mutex.lock(std::move(*turn.ticket_));
  else
    guard = co_await mutex.lock();
  if (turn.page_.gone()) {
    guard.release();
    throw runtime::CommandError(std::string(kPageGone));
  }
  co_return guard;
}

void ConnectionState::open(pg::Connection connection, ConnectionDetails details, std::int32_t pid) {
  abandoned_.store(false);
  stop_.store(connection.stop_handle());
  manager.connection = std::move(connection);
  manager.details = std::move(details);
  process_ids.opened(pid);
}

void ConnectionState::close() {
  abandoned_.store(false);
  stop_.store(nullptr);
  manager.connection.reset();
  manager.details.reset();
  process_ids.closed();
}

void ConnectionState::reopened(pg::Connection connection) {
  std::shared_ptr<pg::StopHandle> stop = connection.stop_handle();
  stop_.store(stop);
  // The page went while the server was being reached again: abandon_page refused the handle of
  // the connection that had ended, and the command that holds the lock must not go on here.
  if (abandoned_.load()) stop->refuse_statements();
  manager.connection = std::move(connection);
  process_ids.reopened(manager.connection->server_process_id());
}

std::shared_ptr<pg::StopHandle> ConnectionState::abandon_page() {
  pages.page_gone();
  abandoned_.store(true);
  std::shared_ptr<pg::StopHandle> stop = stop_.load();
  if (stop) stop->refuse_statements();
  return stop;
}

asio::awaitable<void> ConnectionLease::reopen() {
  ConnectionManager& manager = state_->manager;
  std::optional<pg::Connection> fresh;
  try {
    fresh.emplace(co_await create_connection(*manager.details));
  } catch (const runtime::CommandError&) {
    // The cause (refused, timed out, the password changed) is the connection page's to show,
    // where the user opens the connection again.
  }
  if (!fresh) {
    state_->close();
    guard_.release();
    throw runtime::CommandError(std::string(kConnectionLost));
  }
  state_->reopened(std::move(*fresh));
}

asio::awaitable<ConnectionLease> acquire_connection(ConnectionTurn turn) {
  ConnectionState& state = turn.state();
  runtime::FifoMutex::Guard guard = co_await wait_for_lock(std::move(turn));
  if (!state.manager.connection) {
    guard.release();
    throw runtime::CommandError("No hay una conexión Activa");
  }
  ConnectionLease lease(std::move(guard), state);
  if (lease->closed_by_server()) co_await lease.reopen();
  co_return lease;
}

}  // namespace database
