#pragma once

#include "database/mod/connection_details.hpp"
#include "database/mod/page_calls.hpp"
#include "database/pg/connection.hpp"
#include "database/pg/stop_handle.hpp"
#include "runtime/fifo_mutex.hpp"

#include <asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace database {

// The back end's connection state: at most one open connection and the record it was opened
// with. Both are set together by database_connect and cleared together by database_disconnect.
struct ConnectionManager {
  std::optional<pg::Connection> connection;
  std::optional<ConnectionDetails> details;
};

// The server process that the pages know the connection by (the one database_connect answered)
// and the one that serves it now; they differ once the guard has opened the connection again.
// cancel_query reads them beside the command that holds the lock, so they sit in one atomic word
// rather than under the lock; only holders of the lock change them.
class ServerProcessIds {
 public:
  void opened(std::int32_t pid) { store(pid, pid); }
  void reopened(std::int32_t pid) { store(unpack_known(ids_.load()), pid); }
  void closed() { store(0, 0); }

  // The process that now serves the connection the pages know by `known`; any other id as it is.
  std::int32_t serving_for(std::int32_t known) const {
    const std::uint64_t ids = ids_.load();
    if (known == 0 || unpack_known(ids) != known) return known;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(ids));
  }

 private:
  static std::int32_t unpack_known(std::uint64_t ids) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(ids >> 32));
  }
  void store(std::int32_t known, std::int32_t serving) {
    ids_.store(std::uint64_t{static_cast<std::uint32_t>(known)} << 32 |
               static_cast<std::uint32_t>(serving));
  }

  std::atomic<std::uint64_t> ids_{0};
};

// The one connection of the back end behind the one lock. Touch `manager` only while holding
// `mutex`.
class ConnectionState {
 public:
  // Both only while holding `mutex`. With ConnectionLease::reopen they are how the connection
  // comes and goes, so that the process ids always follow it.
  // The connection that database_connect opened from `details`, served by the process `pid`.
  void open(pg::Connection connection, ConnectionDetails details, std::int32_t pid);
  // No connection and no record, as database_disconnect leaves them.
  void close();
  // The connection opened again from the same record (ConnectionLease::reopen).
  void reopened(pg::Connection connection);

  // From any thread, when the page that made every call so far has gone. Its calls still waiting
  // for the lock give their turn up without running (wait_for_lock), and the connection refuses
  // every further statement, so the one holding the lock ends at its next statement and rolls
  // back. Answers the handle that cancels the statement running now (a blocking request: the
  // caller runs it off the UI thread), or null without a connection. The connection stays in
  // that state until it is closed or replaced by database_connect: the page started in its place
  // disconnects first of all. A connection opened again from the record meanwhile (reopened)
  // refuses as the one it replaces did, so the command that was reopening it sends nothing.
  std::shared_ptr<pg::StopHandle> abandon_page();

  runtime::FifoMutex mutex;
  ConnectionManager manager;
  ServerProcessIds process_ids;
  PageStarts pages;

 private:
  // The stop handle of the connection in `manager`, read beside the holder of the lock, so it
  // sits in an atomic rather than under the lock; only holders of the lock change it.
  std::atomic<std::shared_ptr<pg::StopHandle>> stop_;
  // Set by abandon_page, cleared with a connection of database_connect's or none. Each of
  // abandon_page and reopened writes its own atomic before it reads the other's, so whichever
  // comes second refuses the new handle.
  std::atomic<bool> abandoned_{false};
};

// The answer of a command that found the connection closed by the server and could not open it
// again with the same record: the connection is then closed as database_disconnect closes it.
inline constexpr std::string_view kConnectionLost =
    "Se perdió la conexión con el servidor de base de datos. Vuelva a abrirla desde \"Conexión\".";

// The connection lent to one command while it holds the lock. The lock is released when the
// lease is dropped, on every path out of the command.
class ConnectionLease {
 public:
  // The state must hold a connection.
  ConnectionLease(runtime::FifoMutex::Guard guard, ConnectionState& state)
      : guard_(std::move(guard)), state_(&state) {}

  pg::Connection& connection() const { return *state_->manager.connection; }
  pg::Connection* operator->() const { return &connection(); }

  // Replaces the connection that the server ended with a new one opened from its record, within
  // the connect deadline; for a command of which nothing has run yet. When that fails, the state
  // is left empty, as database_disconnect leaves it, and runtime::CommandError(kConnectionLost)
  // is thrown, the lock released.
  asio::awaitable<void> reopen();

 private:
  runtime::FifoMutex::Guard guard_;
  ConnectionState* state_;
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
  // For a call made now.
  explicit ConnectionTurn(ConnectionState& state) : state_(&state), page_(state.pages) {}
  // For a call that arrived earlier: it queues only now, and gives its turn up without running
  // when its page has gone meanwhile.
  ConnectionTurn(ConnectionState& state, CallPage page) : state_(&state), page_(page) {}

  static ConnectionTurn reserve(ConnectionState& state) {
    ConnectionTurn turn(state);
    turn.ticket_ = state.mutex.reserve();
    return turn;
  }

  ConnectionState& state() const { return *state_; }

 private:
  friend asio::awaitable<runtime::FifoMutex::Guard> wait_for_lock(ConnectionTurn turn);

  ConnectionState* state_;
  CallPage page_;
  std::optional<runtime::FifoMutex::Ticket> ticket_;
};

// Waits for the lock in the command's turn. A call whose page has gone by then releases the lock
// at once and fails with runtime::CommandError(kPageGone): nothing of it runs.
asio::awaitable<runtime::FifoMutex::Guard> wait_for_lock(ConnectionTurn turn);

// The connection guard of every database command: waits for the lock in turn, then fails with
// runtime::CommandError("No hay una conexión Activa") when no connection is open (the lock is
// released first; nothing is sent to the server). A connection that the server has closed since
// the last command (a restart, a terminated session) is opened again from its record, within the
// connect deadline, and the command goes on over the new one: nothing of the command has run
// yet, so nothing is replayed. When that fails, the connection is closed as database_disconnect
// closes it and the command fails with kConnectionLost.
asio::awaitable<ConnectionLease> acquire_connection(ConnectionTurn turn);

}  // namespace database
