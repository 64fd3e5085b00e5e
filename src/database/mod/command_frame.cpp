#include "database/mod/command_frame.hpp"

namespace database::clustering {

runtime::CommandError step_failure(std::string_view prefix, const pg::Error& cause) {
  return runtime::CommandError(std::string(prefix) + cause.what() + "'");
}

asio::awaitable<TransactionScope> begin_command(ConnectionState& state) {
  ConnectionLease lease = co_await acquire_connection(state);
  pg::Transaction transaction = co_await step("Error empezando una transacción: '",
                                              pg::Transaction::begin(lease.connection()));
  co_return TransactionScope{std::move(lease), std::move(transaction)};
}

asio::awaitable<void> commit_command(TransactionScope& scope) {
  co_await step("Error tratando de completar la transacción: '", scope.transaction.commit());
}

asio::awaitable<void> abandon_command(TransactionScope& scope) {
  co_await step("Error deshaciendo la transacción: '", scope.transaction.rollback());
}

}  // namespace database::clustering
