/*
 * Builds the tree on the training table, has the database write the tree's texts, then predicts
 * the class of the evaluation table's rows and returns the result text. Unlike the evaluation
 * commands, it does not call generate_evaluation_text. The prediction statement is built before
 * the transaction starts.
 */
#include "database/tree/commands.hpp"

#include "database/mod/progress.hpp"
#include "database/tree/statements.hpp"
#include "database/tree/steps.hpp"
#include "database/tree/tree_transaction.hpp"

#include <string_view>

namespace database::tree {
namespace {

// One failure text serves both tree-text statements, so either one failing reports the same step.
constexpr std::string_view kTreeTextsFailure =
    "Fallo al tratar de crear los textos de evaluación: '";

}  // namespace

asio::awaitable<std::string> predict_table_values(ConnectionTurn turn, runtime::EventSink& app,
                                                  TreeSettings settings, TableRef evaluation,
                                                  std::int64_t instances_amount) {
  const std::string predict =
      statements::predict(evaluation.table, evaluation.schema, instances_amount);
  co_return co_await in_tree_transaction(
      std::move(turn), settings, [&](TransactionScope& tx) -> asio::awaitable<std::string> {
        pg::Connection& connection = tx.connection();
        co_await clear_previous_evaluation(connection, app);
        co_await build_tree(connection, app, settings, settings.table, settings.schema);
        // step takes no progress text, so the single progress event for the two statements below
        // is sent here.
        emit_progress_event(app, "Creando textos de evaluación para el arbol...");
        co_await step(kTreeTextsFailure, connection.query(statements::show_tree));
        co_await step(kTreeTextsFailure, connection.query(statements::show_tree_info));
        co_await run_step(connection, app, "Prediciendo valores de la tabla...", predict,
                          "Fallo al tratar de predecir la tabla: '");
        co_return co_await get_result_text(connection, app);
      });
}

}  // namespace database::tree
