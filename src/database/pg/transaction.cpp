#include "database/pg/transaction.hpp"

#include "database/pg/error.hpp"

#include <utility>

namespace pg {

asio::awaitable<Transaction> Transaction::begin(Connection& connection) {
  co_await connection.query("BEGIN", {}, Cache::none);
  co_return Transaction(&connection);
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() {
  if (connection_ && connection_->in_transaction()) connection_->rollback_now();
}

asio::awaitable<void> Transaction::commit() {
  Connection* connection = std::exchange(connection_, nullptr);
  if (!connection) co_return;
  const Result done = co_await connection->query("COMMIT", {}, Cache::none);
  // The server answers COMMIT in a failed block with ROLLBACK and no error; that must not read
  // as success.
  if (done.command_tag() == "ROLLBACK")
    throw Error("la transacción se deshizo porque una de sus sentencias falló");
}

asio::awaitable<void> Transaction::rollback() {
  Connection* connection = std::exchange(connection_, nullptr);
  if (connection) co_await connection->query("ROLLBACK", {}, Cache::none);
}

}  // namespace pg
