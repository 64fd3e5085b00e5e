#include "database/clustering/commands.hpp"
#include "database/clustering/row_result.hpp"
#include "database/clustering/statements.hpp"
#include "database/mod/command_frame.hpp"
#include "database/mod/progress.hpp"

namespace database::clustering {

asio::awaitable<RowResult> kmeans_centroids(ConnectionTurn turn, runtime::EventSink& app) {
  co_return co_await in_transaction(
      std::move(turn), kKmeansCommitFailure,
      [&](TransactionScope& tx) -> asio::awaitable<RowResult> {
        emit_progress_event(app, "Obteniendo centroides...");
        // Neither statement is kept prepared: centroids_py recreates the table with the features
        // of the last run, so a kept "SELECT *" would fail the next time its columns change.
        co_await step("Error al tratar de generar los centroides: '",
                      tx->query(statements::centroids, {}, pg::Cache::none));
        co_return kept_rows(
            tx, co_await step("Falló al tratar de consultar el resumen: '",
                              tx->query(statements::centroid_table, {}, pg::Cache::none)));
      });
}

}  // namespace database::clustering
