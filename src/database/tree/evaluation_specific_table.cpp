#include "database/tree/commands.hpp"

#include "database/mod/progress.hpp"
#include "database/tree/algorithm_choice.hpp"
#include "database/tree/split_part_names.hpp"
#include "database/tree/statements.hpp"
#include "database/tree/steps.hpp"
#include "database/tree/tree_transaction.hpp"

#include <string_view>

namespace database::tree {
namespace {

// The schema of the parts that dividir_tabla creates.
constexpr std::string_view kSplitSchema = "algoritmos_arbol_datos";
constexpr std::string_view kTreeTextsFailure =
    "Fallo al tratar de crear los textos de evaluación: '";

asio::awaitable<std::string> evaluate_tree(ConnectionState& state, runtime::EventSink& app,
                                           const TreeSettings& settings,
                                           const TableRef& evaluation) {
  co_return co_await in_tree_transaction(
      state, settings, [&](TransactionScope& tx) -> asio::awaitable<std::string> {
        pg::Connection& connection = tx.connection();
        co_await clear_previous_evaluation(connection, app);
        co_await build_tree(connection, app, settings, settings.table, settings.schema);
        co_await evaluate_table(connection, app, evaluation.table, evaluation.schema);
        co_await generate_evaluation_text(connection, app);
        co_return co_await get_result_text(connection, app);
      });
}

}  // namespace

asio::awaitable<std::string> evaluation_training_table(ConnectionState& state,
                                                       runtime::EventSink& app,
                                                       TreeSettings settings) {
  const TableRef training{settings.table, settings.schema};
  co_return co_await evaluate_tree(state, app, settings, training);
}

asio::awaitable<std::string> evaluation_specific_table(ConnectionState& state,
                                                       runtime::EventSink& app,
                                                       TreeSettings settings, TableRef evaluation) {
  co_return co_await evaluate_tree(state, app, settings, evaluation);
}

asio::awaitable<std::string> evaluation_percentage_split(ConnectionState& state,
                                                         runtime::EventSink& app,
                                                         TreeSettings settings,
                                                         std::int64_t percentage) {
  const std::string train_part = train_part_name(settings.schema, settings.table, percentage);
  const std::string test_part = test_part_name(settings.schema, settings.table, percentage);
  const std::string split = statements::split(settings.table, settings.schema, percentage);
  co_return co_await in_tree_transaction(
      state, settings, [&](TransactionScope& tx) -> asio::awaitable<std::string> {
        pg::Connection& connection = tx.connection();
        co_await clear_previous_evaluation(connection, app);
        co_await run_step(connection, app, "Dividiendo Tabla...", split,
                          "Fallo al tratar de dividir las tablas: '");
        co_await build_tree(connection, app, settings, train_part, kSplitSchema);
        co_await evaluate_table(connection, app, test_part, kSplitSchema);
        co_await generate_evaluation_text(connection, app);
        co_return co_await get_result_text(connection, app);
      });
}

asio::awaitable<std::string> evaluation_crossfold_validation(ConnectionState& state,
                                                             runtime::EventSink& app,
                                                             TreeSettings settings,
                                                             std::int64_t fold_number) {
  // The progress text names the algorithm as the page sent it, the error text by its code.
  const std::string code = algorithm_code(settings.algorithm);
  const std::string progress =
      "Evaluando Arbol " + settings.algorithm + " con Crossfold Validation...";
  const std::string failure =
      "Fallo al tratar de evaluar el arbol " + code + " con Crossfold Validation: '";
  co_return co_await in_tree_transaction(
      state, settings, [&](TransactionScope& tx) -> asio::awaitable<std::string> {
        pg::Connection& connection = tx.connection();
        co_await clear_previous_evaluation(connection, app);
        const std::string cross =
            statements::cross_validation(settings.table, settings.atribute, settings.schema, code,
                                         extra_params(settings), fold_number);
        co_await run_step(connection, app, progress, cross, failure);
        co_await generate_evaluation_text(connection, app);
        co_return co_await get_result_text(connection, app);
      });
}

asio::awaitable<std::string> predict_table_values(ConnectionState& state, runtime::EventSink& app,
                                                  TreeSettings settings, TableRef evaluation,
                                                  std::int64_t instances_amount) {
  const std::string predict =
      statements::predict(evaluation.table, evaluation.schema, instances_amount);
  co_return co_await in_tree_transaction(
      state, settings, [&](TransactionScope& tx) -> asio::awaitable<std::string> {
        pg::Connection& connection = tx.connection();
        co_await clear_previous_evaluation(connection, app);
        co_await build_tree(connection, app, settings, settings.table, settings.schema);
        emit_progress_event(app, "Creando textos de evaluación para el arbol...");
        co_await step(kTreeTextsFailure, connection.query(statements::show_tree));
        co_await step(kTreeTextsFailure, connection.query(statements::show_tree_info));
        co_await run_step(connection, app, "Prediciendo valores de la tabla...", predict,
                          "Fallo al tratar de predecir la tabla: '");
        co_return co_await get_result_text(connection, app);
      });
}

}  // namespace database::tree
