#include "database/tree/tree_transaction.hpp"

#include "database/pg/error.hpp"
#include "database/pg/transaction.hpp"
#include "database/tree/algorithm_choice.hpp"
#include "runtime/command_error.hpp"

#include <cmath>
#include <exception>
#include <optional>

namespace database::tree {
namespace {

// A C4.5 command writes the confidence factor into its SQL text, and NaN or an infinity has no
// numeral there. Refusing before BEGIN means the server sees nothing of such a call. ID3 ignores
// the value, so it is not checked then.
void require_writable_confidence(const TreeSettings& settings) {
  if (!selects_id3(settings.algorithm) && !std::isfinite(settings.confidence_factor))
    throw runtime::CommandError("El factor de confianza debe ser un número finito");
}

// Ends a failed command's transaction without blocking the worker. Should the ROLLBACK itself
// fail, the blocking fallback still closes the block, so the next command on the shared
// connection never runs inside this one.
asio::awaitable<void> roll_back(pg::Transaction& transaction, pg::Connection& connection) {
  try {
    co_await transaction.rollback();
  } catch (const pg::Error&) {
    if (connection.in_transaction()) connection.rollback_now();
  }
}

}  // namespace

asio::awaitable<std::string> run_tree_command(ConnectionState& state, const TreeSettings& settings,
                                              TreeSteps steps) {
  ConnectionLease lease = co_await acquire_connection(state);
  require_writable_confidence(settings);
  pg::Connection& connection = lease.connection();

  std::optional<pg::Transaction> transaction;
  try {
    transaction.emplace(co_await pg::Transaction::begin(connection));
  } catch (const pg::Error& e) {
    throw runtime::CommandError(std::string("Error empezando una transacción: '") + e.what() + "'");
  }

  std::string report;
  std::exception_ptr failure;
  try {
    report = co_await steps(connection);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A catch block cannot co_await, hence the rollback out here.
    co_await roll_back(*transaction, connection);
    std::rethrow_exception(failure);
  }

  try {
    co_await transaction->commit();
  } catch (const pg::Error& e) {
    throw runtime::CommandError(std::string("Error tratando de completar la transacción '") +
                                e.what() + "'");
  }
  co_return report;
}

}  // namespace database::tree
