#include "database/mod/command_frame.hpp"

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
  pg::Connection& connection = lease.connection();
  pg::Transaction transaction =
      co_await step("Error empezando una transacción: '", pg::Transaction::begin(connection));
  co_return OpenTransaction{std::move(lease), std::move(transaction), TransactionScope(connection)};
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
