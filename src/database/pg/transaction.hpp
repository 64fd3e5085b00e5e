#pragma once

#include "database/pg/connection.hpp"

#include <asio/awaitable.hpp>

namespace pg {

// A transaction block on one connection: BEGIN when made, COMMIT by commit(), ROLLBACK by
// rollback() or when dropped without either.
//
// Why two ways to roll back: a destructor cannot co_await, and neither can a catch block, so a
// failure that unwinds out of a command would otherwise leave the block open on the shared
// connection, and the next command would run inside it. The destructor therefore rolls back
// synchronously (one blocking round trip on the worker, after cancelling and draining a
// statement that was still in flight). That is the usual failure path, and its cost is one
// short wait on an idle connection. Code that ends a transaction on purpose without committing
// calls co_await rollback(), which never blocks.
class Transaction {
 public:
  static asio::awaitable<Transaction> begin(Connection& connection);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // Both end the transaction; afterwards the object does nothing more. A failed COMMIT leaves
  // nothing to roll back (the server has ended the block), so it is not retried.
  asio::awaitable<void> commit();
  asio::awaitable<void> rollback();

  bool is_open() const { return connection_ != nullptr; }

 private:
  explicit Transaction(Connection* connection) : connection_(connection) {}

  Connection* connection_;
};

}  // namespace pg
