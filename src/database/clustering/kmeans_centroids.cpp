#include "database/clustering/commands.hpp"
#include "database/clustering/row_result.hpp"
#include "database/clustering/statements.hpp"
#include "database/mod/command_frame.hpp"
#include "database/mod/progress.hpp"

namespace database::clustering {

asio::awaitable<RowResult> kmeans_centroids(ConnectionState& state, runtime::EventSink& app) {
  TransactionScope scope = co_await begin_command(state);
  emit_progress_event(app, "Obteniendo centroides...");
  // Neither statement is kept prepared: centroids_py recreates the table with the features of the
  // last run, so a kept "SELECT *" would fail the next time its columns change.
  co_await step("Error al tratar de generar los centroides: '",
                scope.connection().query(statements::centroids, {}, pg::Cache::none));
  const pg::Result table =
      co_await step("Falló al tratar de consultar el resumen: '",
                    scope.connection().query(statements::centroid_table, {}, pg::Cache::none));
  if (table.empty()) {
    co_await abandon_command(scope);
    co_return RowResult{};
  }
  RowResult out = row_result_from_rows(table.rows());
  co_await commit_command(scope);
  co_return out;
}

}  // namespace database::clustering
