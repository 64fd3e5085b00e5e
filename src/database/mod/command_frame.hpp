#pragma once

#include "database/mod/connection_state.hpp"
#include "database/pg/error.hpp"
#include "database/pg/transaction.hpp"
#include "runtime/command_error.hpp"

#include <asio/awaitable.hpp>

#include <string>
#include <string_view>
#include <utility>

namespace database::clustering {

// The failure text of one step: its phrase, then libpq's text between single quotes.
runtime::CommandError step_failure(std::string_view prefix, const pg::Error& cause);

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

// A command that holds the connection and an open transaction on it. Members go in reverse
// order, so on every way out the transaction is rolled back (unless committed) before the lock
// passes to the next command.
struct TransactionScope {
  ConnectionLease lease;
  pg::Transaction transaction;

  pg::Connection& connection() const { return lease.connection(); }
};

// Takes the lock, applies the connection guard and begins the transaction.
asio::awaitable<TransactionScope> begin_command(ConnectionState& state);

// Commits, with the commit step's failure text.
asio::awaitable<void> commit_command(TransactionScope& scope);

// Ends the transaction without a commit, undoing whatever the command did on purpose.
asio::awaitable<void> abandon_command(TransactionScope& scope);

}  // namespace database::clustering
