#include "database/mod/command_frame.hpp"

#include <optional>

namespace database {

runtime::CommandError step_failure(std::string_view prefix, const std::exception& cause) {
  return runtime::CommandError(std::string(prefix) + cause.what() + "'");
}

namespace frame {
namespace {

// Ends a failed command's transaction without blocking the worker. Should the ROLLBACK itself
// fail, the blocking fallback still closes the block, so the next command on the shared
// connection never runs inside this one.
asio::awaitable<void> roll_back(OpenTransaction& open) {
  try {
    co_await open.transaction.rollback();
  } catch (const std::exception&) {
    if (open.lease->in_transaction()) open.lease->rollback_now();
  }
}

}  // namespace

asio::awaitable<OpenTransaction> begin(ConnectionLease lease) {
  constexpr std::string_view failed = "Error empezando una transacción: '";
  std::optional<pg::Transaction> transaction;
  try {
    transaction.emplace(co_await pg::Transaction::begin(lease.connection()));
  } catch (const pg::Error& e) {
    // The server ended the connection after the guard looked at it: BEGIN is the command's first
    // statement, so nothing of it has run and it goes on over a new connection. Any other
    // failure is the command's own.
    if (!lease->closed_by_server()) throw step_failure(failed, e);
  }
  if (!transaction) {
    co_await lease.reopen();
    transaction.emplace(co_await step(failed, pg::Transaction::begin(lease.connection())));
  }
  pg::Connection& connection = lease.connection();
  co_return OpenTransaction{std::move(lease), std::move(*transaction),
                            TransactionScope(connection)};
}

asio::awaitable<void> end(OpenTransaction& open, std::exception_ptr failure,
                          std::string_view commit_failure) {
  if (failure) {
    co_await roll_back(open);
    std::rethrow_exception(failure);
  }
  if (open.scope.abandoned())
    co_await step("Error deshaciendo la transacción: '", open.transaction.rollback());
  else
    co_await step(commit_failure, open.transaction.commit());
}

}  // namespace frame
}  // namespace database
