/*
 * Runs the preprocessing statement on the command's connection after announcing it, wrapping any
 * failure in the preprocessing message.
 */
#include "database/clustering/preprocess_table.hpp"

#include "database/clustering/statements.hpp"
#include "database/mod/progress.hpp"

namespace database::clustering {

asio::awaitable<void> preprocess_table(runtime::EventSink& app, TransactionScope& scope) {
  emit_progress_event(app, "Preprocesando la tabla...");
  co_await step("Error al tratar de preprocesar la tabla: '",
                scope.connection().query(statements::preprocess));
}

}  // namespace database::clustering
