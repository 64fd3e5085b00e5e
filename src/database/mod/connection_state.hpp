#pragma once

#include "database/mod/connection_details.hpp"
#include "database/pg/connection.hpp"
#include "runtime/fifo_mutex.hpp"

#include <asio/awaitable.hpp>

#include <optional>

namespace database {

// The back end's connection state: at most one open connection and the record it was opened
// with. Both are set together by database_connect and cleared together by database_disconnect.
struct ConnectionManager {
  std::optional<pg::Connection> connection;
  std::optional<ConnectionDetails> details;
};

// The one connection of the back end behind the one lock. Touch `manager` only while holding
// `mutex`.
class ConnectionState {
 public:
  runtime::FifoMutex mutex;
  ConnectionManager manager;
};

// The connection lent to one command while it holds the lock. The lock is released when the
// lease is dropped, on every path out of the command.
class ConnectionLease {
 public:
  ConnectionLease(runtime::FifoMutex::Guard guard, pg::Connection& connection)
      : guard_(std::move(guard)), connection_(&connection) {}

  pg::Connection& connection() const { return *connection_; }
  pg::Connection* operator->() const { return connection_; }

 private:
  runtime::FifoMutex::Guard guard_;
  pg::Connection* connection_;
};

// One command's turn at the lock. Made from the state, the command queues when it first waits
// for the lock: that is for a body that queues late (after a file copy, or only for a swap) and
// for a direct call. The dispatcher reserves the turn instead, on the UI thread as the page's call
// arrives, so commands take the lock in the order the page posted them, whichever worker each
// one happens to start on. A turn dropped unused passes the lock on.
//
// Never converted silently from the state: a body whose turn was reserved and that made a second
// one would wait behind its own reservation, and every later command with it.
class ConnectionTurn {
 public:
  explicit ConnectionTurn(ConnectionState& state) : state_(&state) {}

  static ConnectionTurn reserve(ConnectionState& state) {
    ConnectionTurn turn(state);
    turn.ticket_ = state.mutex.reserve();
    return turn;
  }

  ConnectionState& state() const { return *state_; }

 private:
  friend asio::awaitable<runtime::FifoMutex::Guard> wait_for_lock(ConnectionTurn turn);

  ConnectionState* state_;
  std::optional<runtime::FifoMutex::Ticket> ticket_;
};

// Waits for the lock in the command's turn.
asio::awaitable<runtime::FifoMutex::Guard> wait_for_lock(ConnectionTurn turn);

// The connection guard of every database command: waits for the lock in turn, then fails with
// runtime::CommandError("No hay una conexión Activa") when no connection is open (the lock is
// released first; nothing is sent to the server).
asio::awaitable<ConnectionLease> acquire_connection(ConnectionTurn turn);

}  // namespace database
