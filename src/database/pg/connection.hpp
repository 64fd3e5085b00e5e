#pragma once

#include "database/pg/param.hpp"
#include "database/pg/result.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct pg_conn;

namespace pg {

class StopHandle;

// Whether a statement's prepared form stays on the connection for the next call with the same
// text. `keep` prepares a named statement once per connection and reuses it; `none` sends the
// statement unnamed, leaving nothing behind (for texts built per call, or statements whose
// result columns can change between calls, such as SELECT * over a table that is recreated).
enum class Cache { keep, none };

// libpq connect keywords and values ("host", "port", "user", ...), applied in order over the
// client's environment defaults.
using ConnectSettings = std::vector<std::pair<std::string, std::string>>;

// One PostgreSQL connection (RAII over PGconn, move-only). Every wait is an asynchronous wait
// on the connection's socket, so a worker thread is never blocked by the server. A connection
// serves one statement at a time: the caller (the connection lock) guarantees that.
//
// Every statement uses the extended protocol and asks for binary results, so all rows decode
// through the same strict readers of pg::Row. Failures throw pg::Error with libpq's own text.
// A statement interrupted by pg_cancel_backend fails like any other server error ("canceling
// statement due to user request", SQLSTATE 57014) and leaves the connection usable.
class Connection {
 public:
  // Opens a connection without blocking; the whole attempt (network, TLS, start-up exchange,
  // authentication) must finish within `timeout`, or pg::TimeoutError is thrown and the attempt
  // is abandoned. Other failures throw pg::Error with PQerrorMessage's text.
  // With expand_dbname, a "dbname" value holding a conninfo string is expanded in place, as
  // libpq's expand_dbname does (the only way to give libpq an empty value that counts as set).
  static asio::awaitable<Connection> connect(ConnectSettings settings,
                                             std::chrono::steady_clock::duration timeout,
                                             bool expand_dbname = false);

  // An empty connection, as a moved-from one is; only assignment and destruction apply to it.
  Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Closes at once (PQfinish); nothing waits for the server.
  ~Connection();

  // Runs one statement with $1..$n bound to params and returns all its rows.
  // The text must stay alive until the await completes.
  asio::awaitable<Result> query(std::string_view sql, std::vector<Param> params = {},
                                Cache cache = Cache::keep);

  // The first row; fails when the statement returns no row.
  asio::awaitable<Row> query_one(std::string_view sql, std::vector<Param> params = {},
                                 Cache cache = Cache::keep);

  // The first row, or none when the statement returns no row.
  asio::awaitable<std::optional<Row>> query_optional(std::string_view sql,
                                                     std::vector<Param> params = {},
                                                     Cache cache = Cache::keep);

  // Calls on_row for each row as it arrives (libpq's single-row mode), so a large result never
  // sits in memory whole. An exception from on_row ends the call after the statement has been
  // drained, and is rethrown. Single-row mode needs no prepared form, so by default none is
  // kept; Cache::keep prepares it as query() does, for a statement that is run again and again.
  asio::awaitable<void> query_each(std::string_view sql, std::vector<Param> params,
                                   std::function<void(const Row&)> on_row,
                                   Cache cache = Cache::none);

  // Runs a text of one or more statements through the simple protocol, without parameters,
  // and drops whatever they return. For scripts and utility statements only.
  asio::awaitable<void> execute_script(std::string_view sql);

  // True while a transaction block is open on the server (including a failed one).
  bool in_transaction() const;

  // Whether the server has ended this connection, as far as the client can tell without a round
  // trip: libpq has already found it broken, or its socket, idle between statements, holds the
  // server's closing (a session terminated, a server stopped or restarted). Reads what the server
  // sent meanwhile without waiting for more. Only between statements.
  bool closed_by_server();

  // The server process that serves this connection, as the start-up exchange reported it.
  std::int32_t server_process_id() const;

  // Blocking ROLLBACK for destructors, which cannot await. A statement still in flight (its
  // coroutine was destroyed mid-wait) is cancelled and drained first. Never throws.
  void rollback_now() noexcept;

  // The handle through which another thread stops this connection's work (StopHandle): once it
  // refuses statements, every statement call here fails with pg::Error before anything is sent.
  std::shared_ptr<StopHandle> stop_handle() const;

  // Number of statements prepared and kept on this connection.
  std::size_t cached_statement_count() const;

  pg_conn* native() const;

 private:
  struct State;
  explicit Connection(std::unique_ptr<State> state);

  asio::awaitable<void> prepare_if_needed(const std::string& sql, const std::vector<Param>& params,
                                          std::string& name);
  // Sends one statement with its bound values (prepared first for Cache::keep), row by row in
  // libpq's single-row mode or whole; its results are read afterwards.
  asio::awaitable<void> send(std::string_view sql, const std::vector<Param>& params, Cache cache,
                             bool row_by_row);
  asio::awaitable<Result> finish_statement();
  void refuse_if_stopped() const;
  asio::awaitable<void> flush();

  std::unique_ptr<State> state_;
};

}  // namespace pg
