/*
 * The elbow estimate: preprocess cl_data, call the elbow function with the bound settings, then
 * read the curve it stored. All three run in one transaction that commits with
 * kKmeansCommitFailure as its error text.
 */
#include "database/clustering/commands.hpp"
#include "database/clustering/curve_points.hpp"
#include "database/clustering/kmeans_settings.hpp"
#include "database/clustering/preprocess_table.hpp"
#include "database/clustering/statements.hpp"
#include "database/mod/command_frame.hpp"
#include "database/mod/progress.hpp"

namespace database::clustering {

asio::awaitable<std::vector<Point>> kmeans_elbow(ConnectionTurn turn, runtime::EventSink& app,
                                                 KmeansSettings settings) {
  co_return co_await in_transaction(
      std::move(turn), kKmeansCommitFailure,
      [&](TransactionScope& tx) -> asio::awaitable<std::vector<Point>> {
        co_await preprocess_table(app, tx);

        emit_progress_event(app, "Obteniendo valores de inercia...");
        // The function fills clustering.cl_elbow; what it selects says nothing.
        co_await step("Error tratando de de obtener valores para graficar el codo: '",
                      tx->query(statements::elbow, bound_settings(settings)));
        // The points come from the table the call just filled, inside the same transaction, so
        // they are exactly this run's values.
        co_return co_await fetch_points(tx, statements::elbow_points);
      });
}

}  // namespace database::clustering
