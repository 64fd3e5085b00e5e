#include "database/pg/connection.hpp"

#include "database/pg/error.hpp"
#include "database/pg/stop_handle.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <cerrno>
#include <exception>
#include <map>

namespace pg {

struct Connection::State {
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (conn) PQfinish(conn);
  }

  PGconn* conn = nullptr;
  // Statement text (and parameter types) -> name of its prepared statement on this connection.
  std::map<std::string, std::string, std::less<>> statements;
  std::shared_ptr<const std::vector<Oid>> text_oids = std::make_shared<std::vector<Oid>>();
  std::shared_ptr<StopHandle> stop;
};

namespace {

using asio::use_awaitable;
using Descriptor = asio::posix::stream_descriptor;
using namespace asio::experimental::awaitable_operators;

std::string without_trailing_newline(const char* text) {
  std::string out = text ? text : "";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

Error connection_error(PGconn* conn) {
  return Error(without_trailing_newline(PQerrorMessage(conn)));
}

Error result_error(const PGresult* result) {
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  return Error(without_trailing_newline(PQresultErrorMessage(result)), state ? state : "");
}

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using OwnedResult = std::unique_ptr<PGresult, ResultDeleter>;

// Waits for readiness of libpq's socket. libpq owns the descriptor: Asio only watches it and
// must never close it, so it is released (not closed) on every path out.
class SocketWatch {
 public:
  SocketWatch(const asio::any_io_executor& executor, int fd) : descriptor_(executor, fd) {}
  SocketWatch(const SocketWatch&) = delete;
  SocketWatch& operator=(const SocketWatch&) = delete;
  ~SocketWatch() { descriptor_.release(); }

  asio::awaitable<void> wait(Descriptor::wait_type type) {
    co_await descriptor_.async_wait(type, use_awaitable);
  }

 private:
  Descriptor descriptor_;
};

// The next result of the statement in flight, once libpq holds it whole; null when the statement
// has no more.
asio::awaitable<OwnedResult> next_result(PGconn* conn, SocketWatch& socket) {
  while (PQisBusy(conn)) {
    co_await socket.wait(Descriptor::wait_read);
    // On a broken connection libpq queues an error result, which PQgetResult hands out next.
    if (!PQconsumeInput(conn) && PQisBusy(conn)) throw connection_error(conn);
  }
  co_return OwnedResult(PQgetResult(conn));
}

int socket_of(PGconn* conn) {
  const int fd = PQsocket(conn);
  if (fd < 0) throw connection_error(conn);
  return fd;
}

// Server notices (such as "table does not exist, skipping") would otherwise go to stderr; the
// back end writes no log.
void ignore_notice(void*, const char*) {}

}  // namespace

Connection::Connection(std::unique_ptr<State> state) : state_(std::move(state)) {}
Connection::Connection() = default;
Connection::Connection(Connection&& other) noexcept = default;
Connection& Connection::operator=(Connection&& other) noexcept = default;
Connection::~Connection() = default;

pg_conn* Connection::native() const {
  return state_ ? state_->conn : nullptr;
}

std::shared_ptr<StopHandle> Connection::stop_handle() const {
  return state_->stop;
}

void Connection::refuse_if_stopped() const {
  if (state_->stop && state_->stop->refusing())
    throw Error("la conexión ya no envía sentencias: su trabajo se detuvo");
}

std::size_t Connection::cached_statement_count() const {
  return state_->statements.size();
}

asio::awaitable<Connection> Connection::connect(ConnectSettings settings,
                                                std::chrono::steady_clock::duration timeout,
                                                bool expand_dbname) {
  const auto executor = co_await asio::this_coro::executor;
  const auto deadline = std::chrono::steady_clock::now() + timeout;

  std::vector<const char*> keys, values;
  for (const auto& [key, value] : settings) {
    keys.push_back(key.c_str());
    values.push_back(value.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);

  auto state = std::make_unique<State>();
  // Unset keywords take libpq's defaults from the environment and the service and password files.
  state->conn = PQconnectStartParams(keys.data(), values.data(), expand_dbname ? 1 : 0);
  if (!state->conn) throw Error("out of memory");
  PGconn* conn = state->conn;
  if (PQstatus(conn) == CONNECTION_BAD) throw connection_error(conn);

  // The poll loop of the libpq manual: first wait for write; libpq may move to another socket
  // between turns (another address, a retry without TLS), so the socket is read again each turn.
  // libpq's own connect_timeout does not apply in this mode; the deadline here covers it all.
  PostgresPollingStatusType status = PGRES_POLLING_WRITING;
  while (status != PGRES_POLLING_OK) {
    if (status == PGRES_POLLING_FAILED) throw connection_error(conn);
    {
      SocketWatch socket(executor, socket_of(conn));
      asio::steady_timer timer(executor, deadline);
      const auto type =
          status == PGRES_POLLING_READING ? Descriptor::wait_read : Descriptor::wait_write;
      auto first = co_await (socket.wait(type) || timer.async_wait(use_awaitable));
      if (first.index() == 1) throw TimeoutError("timeout expired");
    }
    status = PQconnectPoll(conn);
  }

  if (PQsetnonblocking(conn, 1) != 0) throw connection_error(conn);
  PQsetNoticeProcessor(conn, ignore_notice, nullptr);
  state->stop = std::make_shared<StopHandle>(PQgetCancel(conn));

  Connection connection(std::move(state));
  // citext has no fixed type number: it is whatever CREATE EXTENSION gave it in this database.
  const Result citext = co_await connection.query(
      "SELECT oid::pg_catalog.int8 AS type_oid FROM pg_catalog.pg_type WHERE typname = 'citext'",
      {}, Cache::none);
  auto oids = std::make_shared<std::vector<Oid>>();
  for (const Row& row : citext.rows()) oids->push_back(static_cast<Oid>(row.int8("type_oid")));
  connection.state_->text_oids = std::move(oids);
  co_return connection;
}

asio::awaitable<void> Connection::flush() {
  PGconn* conn = state_->conn;
  for (;;) {
    const int pending = PQflush(conn);
    if (pending == 0) co_return;
    if (pending < 0) throw connection_error(conn);
    // The manual asks to read as well while waiting to write, so that a server blocked on
    // sending to us cannot stall both sides.
    const auto executor = co_await asio::this_coro::executor;
    SocketWatch socket(executor, socket_of(conn));
    auto first =
        co_await (socket.wait(Descriptor::wait_read) || socket.wait(Descriptor::wait_write));
    if (first.index() == 0 && !PQconsumeInput(conn)) throw connection_error(conn);
  }
}

asio::awaitable<Result> Connection::finish_statement() {
  PGconn* conn = state_->conn;
  const auto executor = co_await asio::this_coro::executor;
  SocketWatch socket(executor, socket_of(conn));
  OwnedResult kept;
  std::optional<Error> failure;
  for (;;) {
    OwnedResult result = co_await next_result(conn, socket);
    if (!result) break;
    switch (PQresultStatus(result.get())) {
      case PGRES_TUPLES_OK:
      case PGRES_COMMAND_OK:
      case PGRES_EMPTY_QUERY:
        if (!failure) kept = std::move(result);
        break;
      case PGRES_COPY_IN:
        // COPY through the client is not used; refuse it so the connection leaves COPY mode.
        if (!failure) failure = Error("COPY FROM STDIN no está soportado");
        PQputCopyEnd(conn, "COPY FROM STDIN no está soportado");
        co_await flush();
        break;
      case PGRES_COPY_OUT: {
        if (!failure) failure = Error("COPY TO STDOUT no está soportado");
        for (;;) {
          char* buffer = nullptr;
          const int got = PQgetCopyData(conn, &buffer, 1);
          if (buffer) PQfreemem(buffer);
          if (got > 0) continue;
          if (got < 0) break;
          co_await socket.wait(Descriptor::wait_read);
          if (!PQconsumeInput(conn)) break;
        }
        break;
      }
      default:
        if (!failure) failure = result_error(result.get());
        break;
    }
  }
  if (failure) throw *failure;
  if (!kept) throw connection_error(conn);
  co_return Result::adopt(kept.release(), state_->text_oids);
}

asio::awaitable<void> Connection::prepare_if_needed(const std::string& sql,
                                                    const std::vector<Param>& params,
                                                    std::string& name) {
  // The parameter types are part of the key: the same text bound with other types needs its own
  // prepared form, or the server would read the values with the first call's types.
  std::string key = sql;
  key += '\0';
  for (const Param& p : params) key += std::to_string(p.type()) + ",";
  if (auto it = state_->statements.find(key); it != state_->statements.end()) {
    name = it->second;
    co_return;
  }
  std::vector<Oid> types;
  for (const Param& p : params) types.push_back(p.type());
  std::string fresh = "pgq_s" + std::to_string(state_->statements.size() + 1);
  if (!PQsendPrepare(state_->conn, fresh.c_str(), sql.c_str(), static_cast<int>(types.size()),
                     types.data()))
    throw connection_error(state_->conn);
  co_await flush();
  co_await finish_statement();
  state_->statements.emplace(std::move(key), fresh);
  name = std::move(fresh);
}

namespace {

struct BoundValues {
  explicit BoundValues(const std::vector<Param>& params) {
    for (const Param& p : params) {
      types.push_back(p.type());
      values.push_back(p.is_null() ? nullptr : p.bytes().data());
      lengths.push_back(static_cast<int>(p.bytes().size()));
      formats.push_back(1);
    }
  }
  int count() const { return static_cast<int>(types.size()); }

  std::vector<Oid> types;
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
};

}  // namespace

asio::awaitable<void> Connection::send(std::string_view sql_text, const std::vector<Param>& params,
                                       Cache cache, bool row_by_row) {
  refuse_if_stopped();
  const std::string sql(sql_text);
  PGconn* conn = state_->conn;
  const BoundValues bound(params);
  constexpr int kBinaryResults = 1;
  int sent = 0;
  if (cache == Cache::keep) {
    std::string name;
    co_await prepare_if_needed(sql, params, name);
    sent = PQsendQueryPrepared(conn, name.c_str(), bound.count(), bound.values.data(),
                               bound.lengths.data(), bound.formats.data(), kBinaryResults);
  } else {
    sent =
        PQsendQueryParams(conn, sql.c_str(), bound.count(), bound.types.data(), bound.values.data(),
                          bound.lengths.data(), bound.formats.data(), kBinaryResults);
  }
  if (!sent) throw connection_error(conn);
  if (row_by_row && !PQsetSingleRowMode(conn)) throw connection_error(conn);
  co_await flush();
}

asio::awaitable<Result> Connection::query(std::string_view sql, std::vector<Param> params,
                                          Cache cache) {
  co_await send(sql, params, cache, false);
  co_return co_await finish_statement();
}

asio::awaitable<Row> Connection::query_one(std::string_view sql, std::vector<Param> params,
                                           Cache cache) {
  const Result result = co_await query(sql, std::move(params), cache);
  if (result.empty()) throw Error("la consulta no devolvió ninguna fila");
  co_return result.row(0);
}

asio::awaitable<std::optional<Row>> Connection::query_optional(std::string_view sql,
                                                               std::vector<Param> params,
                                                               Cache cache) {
  const Result result = co_await query(sql, std::move(params), cache);
  if (result.empty()) co_return std::nullopt;
  co_return result.row(0);
}

asio::awaitable<void> Connection::query_each(std::string_view sql, std::vector<Param> params,
                                             std::function<void(const Row&)> on_row, Cache cache) {
  co_await send(sql, params, cache, true);
  PGconn* conn = state_->conn;
  const auto executor = co_await asio::this_coro::executor;
  SocketWatch socket(executor, socket_of(conn));
  std::optional<Error> failure;
  std::exception_ptr callback_failure;
  for (;;) {
    OwnedResult result = co_await next_result(conn, socket);
    if (!result) break;
    switch (PQresultStatus(result.get())) {
      case PGRES_SINGLE_TUPLE:
        if (failure || callback_failure) break;
        try {
          on_row(Result::adopt(result.release(), state_->text_oids).row(0));
        } catch (...) {
          // The rest of the rows must still be read before the connection serves again.
          callback_failure = std::current_exception();
        }
        break;
      case PGRES_TUPLES_OK:
      case PGRES_COMMAND_OK:
        break;
      default:
        if (!failure) failure = result_error(result.get());
        break;
    }
  }
  if (failure) throw *failure;
  if (callback_failure) std::rethrow_exception(callback_failure);
}

asio::awaitable<void> Connection::execute_script(std::string_view sql_text) {
  refuse_if_stopped();
  const std::string sql(sql_text);
  if (!PQsendQuery(state_->conn, sql.c_str())) throw connection_error(state_->conn);
  co_await flush();
  co_await finish_statement();
}

bool Connection::in_transaction() const {
  const PGTransactionStatusType status = PQtransactionStatus(state_->conn);
  return status == PQTRANS_INTRANS || status == PQTRANS_INERROR || status == PQTRANS_ACTIVE;
}

bool Connection::closed_by_server() {
  PGconn* conn = state_ ? state_->conn : nullptr;
  if (!conn || PQstatus(conn) == CONNECTION_BAD) return true;
  // A closed socket stays readable: each turn reads what the server sent before it closed (its
  // last FATAL message) or finds the end, which libpq then reports as a broken connection. An
  // open one has nothing to read, or a notice or two, soon read.
  for (int turn = 0; turn < 16; ++turn) {
    pollfd socket{PQsocket(conn), POLLIN, 0};
    if (socket.fd < 0) return true;
    const int ready = ::poll(&socket, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    if (!PQconsumeInput(conn) || PQstatus(conn) == CONNECTION_BAD) return true;
  }
  return false;
}

std::int32_t Connection::server_process_id() const {
  return PQbackendPID(state_->conn);
}

void Connection::rollback_now() noexcept {
  if (!state_ || !state_->conn) return;
  PGconn* conn = state_->conn;
  if (PQtransactionStatus(conn) == PQTRANS_ACTIVE) {
    state_->stop->cancel_running_statement();
    while (PGresult* r = PQgetResult(conn)) PQclear(r);
  }
  const PGTransactionStatusType status = PQtransactionStatus(conn);
  if (status == PQTRANS_INTRANS || status == PQTRANS_INERROR) PQclear(PQexec(conn, "ROLLBACK"));
}

}  // namespace pg
