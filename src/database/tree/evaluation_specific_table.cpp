/*
 * Builds the tree on the training table, evaluates it on the given table and returns the report,
 * all in one tree transaction. evaluation_training_table reaches this with the training table
 * itself as the evaluation table, so both the build and the evaluation then use the same table.
 */
#include "database/tree/commands.hpp"

#include "database/tree/steps.hpp"
#include "database/tree/tree_transaction.hpp"

namespace database::tree {

asio::awaitable<std::string> evaluation_specific_table(ConnectionTurn turn, runtime::EventSink& app,
                                                       TreeSettings settings, TableRef evaluation) {
  co_return co_await in_tree_transaction(
      std::move(turn), settings, [&](TransactionScope& tx) -> asio::awaitable<std::string> {
        pg::Connection& connection = tx.connection();
        co_await clear_previous_evaluation(connection, app);
        co_await build_tree(connection, app, settings, settings.table, settings.schema);
        co_await evaluate_table(connection, app, evaluation.table, evaluation.schema);
        co_await generate_evaluation_text(connection, app);
        co_return co_await get_result_text(connection, app);
      });
}

}  // namespace database::tree
