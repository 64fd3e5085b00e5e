/*
 * Runs one cross-validation inside the tree transaction. It clears the previous evaluation, calls
 * algoritmos_arbol.cross_validation with the algorithm's code and C4.5 parameters, writes the
 * evaluation text and returns it.
 */
#include "database/tree/commands.hpp"

#include "database/tree/algorithm_choice.hpp"
#include "database/tree/statements.hpp"
#include "database/tree/steps.hpp"
#include "database/tree/tree_transaction.hpp"

namespace database::tree {

asio::awaitable<std::string> evaluation_crossfold_validation(ConnectionTurn turn,
                                                             runtime::EventSink& app,
                                                             TreeSettings settings,
                                                             std::int64_t fold_number) {
  // The progress text names the algorithm as the page sent it, the error text by its code.
  const std::string code = algorithm_code(settings.algorithm);
  const std::string progress =
      "Evaluando Arbol " + settings.algorithm + " con Crossfold Validation...";
  const std::string failure =
      "Fallo al tratar de evaluar el arbol " + code + " con Crossfold Validation: '";
  // The lambda captures by reference. The locals and settings stay alive because this coroutine
  // waits for in_tree_transaction to finish.
  co_return co_await in_tree_transaction(
      std::move(turn), settings, [&](TransactionScope& tx) -> asio::awaitable<std::string> {
        pg::Connection& connection = tx.connection();
        co_await clear_previous_evaluation(connection, app);
        // Built inside the transaction, after the clear, so a non-finite confidence factor makes
        // extra_params throw pg::NumeralError only at this step.
        const std::string cross =
            statements::cross_validation(settings.table, settings.atribute, settings.schema, code,
                                         extra_params(settings), fold_number);
        co_await run_step(connection, app, progress, cross, failure);
        co_await generate_evaluation_text(connection, app);
        co_return co_await get_result_text(connection, app);
      });
}

}  // namespace database::tree
