#pragma once

#include "database/mod/connection_state.hpp"
#include "database/pg/error.hpp"
#include "database/pg/transaction.hpp"
#include "runtime/command_error.hpp"

#include <asio/awaitable.hpp>

#include <exception>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

// The one frame of every command that runs a transaction: take the lock, apply the connection
// guard, BEGIN, run the command's steps, COMMIT; on every other way out, ROLLBACK without
// blocking the worker, and only then let the lock go to the next command.
namespace database {

// The commit failure texts: the k-means commands' carries a colon, every other command's does not.
inline constexpr std::string_view kCommitFailure = "Error tratando de completar la transacción '";
inline constexpr std::string_view kKmeansCommitFailure =
    "Error tratando de completar la transacción: '";

// The failure text of one step: its phrase, then the cause's text between single quotes.
runtime::CommandError step_failure(std::string_view prefix, const std::exception& cause);

// Awaits one database operation and turns its failure into the step's text; anything else
// (a refused progress event, a text of our own) passes through unchanged.
template <typename T>
asio::awaitable<T> step(std::string_view prefix, asio::awaitable<T> operation) {
  try {
    co_return co_await std::move(operation);
  } catch (const pg::Error& e) {
    throw step_failure(prefix, e);
  }
}

// What a command's steps run on: the connection it holds, inside its open transaction.
class TransactionScope {
 public:
  explicit TransactionScope(pg::Connection& connection) : connection_(&connection) {}

  pg::Connection& connection() const { return *connection_; }
  pg::Connection* operator->() const { return connection_; }

  // Ends the command with ROLLBACK instead of COMMIT once its steps have returned: for a command
  // that finds nothing worth keeping of what it did.
  void abandon() { abandoned_ = true; }
  bool abandoned() const { return abandoned_; }

 private:
  pg::Connection* connection_;
  bool abandoned_ = false;
};

namespace frame {

// A command between its BEGIN and its end. Members end in reverse order: should the coroutine
// be destroyed midway, the transaction is rolled back before the lock passes on.
struct OpenTransaction {
  ConnectionLease lease;
  pg::Transaction transaction;
  TransactionScope scope;
};

// BEGIN, with its failure text; the lease comes through the guard already. Should the server have
// ended the connection since the guard looked, the BEGIN finds it so: nothing of the command has
// run, and it is opened again (ConnectionLease::reopen) before BEGIN is sent once more.
asio::awaitable<OpenTransaction> begin(ConnectionLease lease);

// With a failure: ROLLBACK (never blocking, unless the ROLLBACK itself fails), then the failure
// again. Without: COMMIT with its failure text, or ROLLBACK with its own for an abandoned scope.
asio::awaitable<void> end(OpenTransaction& open, std::exception_ptr failure,
                          std::string_view commit_failure);

}  // namespace frame

// Runs `body(TransactionScope&)`, a coroutine, as the steps of one transaction on the held
// connection and yields its value. The body reads as straight-line awaited steps; it may capture
// the command's own arguments by reference, since the command awaits the frame in place and the
// frame keeps the body itself alive until it has finished.
template <typename Body>
auto in_transaction(ConnectionLease lease, std::string_view commit_failure, Body body)
    -> std::invoke_result_t<Body&, TransactionScope&> {
  using Value = typename std::invoke_result_t<Body&, TransactionScope&>::value_type;
  frame::OpenTransaction open = co_await frame::begin(std::move(lease));
  // A catch block cannot co_await, so the failure is carried out of it to the rollback.
  std::exception_ptr failure;
  if constexpr (std::is_void_v<Value>) {
    try {
      co_await body(open.scope);
    } catch (...) {
      failure = std::current_exception();
    }
    co_await frame::end(open, failure, commit_failure);
  } else {
    std::optional<Value> value;
    try {
      value.emplace(co_await body(open.scope));
    } catch (...) {
      failure = std::current_exception();
    }
    co_await frame::end(open, failure, commit_failure);
    co_return std::move(*value);
  }
}

// The same after taking the lock and applying the guard.
template <typename Body>
auto in_transaction(ConnectionTurn turn, std::string_view commit_failure, Body body)
    -> std::invoke_result_t<Body&, TransactionScope&> {
  co_return co_await in_transaction(co_await acquire_connection(std::move(turn)), commit_failure,
                                    std::move(body));
}

}  // namespace database
