/*
 * The silhouette estimate. It preprocesses cl_data, then calls the silhouette function with the
 * bound settings, whose result column holds the best number of clusters. It then reads the stored
 * curve with fetch_points. Everything runs in one transaction, and a NULL best value fails the
 * command with its rollback.
 */
#include "database/clustering/commands.hpp"
#include "database/clustering/curve_points.hpp"
#include "database/clustering/kmeans_settings.hpp"
#include "database/clustering/preprocess_table.hpp"
#include "database/clustering/statements.hpp"
#include "database/mod/command_frame.hpp"
#include "database/mod/progress.hpp"

#include <optional>

namespace database::clustering {

asio::awaitable<BestValue> kmeans_silhouette(ConnectionTurn turn, runtime::EventSink& app,
                                             KmeansSettings settings) {
  co_return co_await in_transaction(
      std::move(turn), kKmeansCommitFailure,
      [&](TransactionScope& tx) -> asio::awaitable<BestValue> {
        co_await preprocess_table(app, tx);

        emit_progress_event(app, "Obteniendo valores de coeficientes...");
        constexpr std::string_view failure = "Error tratando de de obtener los coeficientes: '";
        const pg::Row first =
            co_await step(failure, tx->query_one(statements::silhouette, bound_settings(settings)));
        std::optional<std::int32_t> best_k;
        try {
          // A result column that is missing or not int4 throws pg::Error, which is reported with
          // the silhouette failure text.
          best_k = first.get_optional<std::int32_t>("result");
        } catch (const pg::Error& e) {
          throw step_failure(failure, e);
        }
        if (!best_k)
          throw runtime::CommandError(std::string(failure) +
                                      "el mejor número de clusters llegó como NULL'");

        BestValue best;
        best.best_k = *best_k;
        // The points are read only after best_k is known to be present, from the table the
        // silhouette call filled.
        best.points = co_await fetch_points(tx, statements::silhouette_points);
        co_return best;
      });
}

}  // namespace database::clustering
