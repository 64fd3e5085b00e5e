#pragma once

#include "database/clustering/records.hpp"
#include "database/mod/connection_state.hpp"
#include "runtime/event_sink.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <vector>

// The k-means commands. Each takes the connection lock behind the connection guard and holds it
// until its answer is ready; each runs in one transaction (the summary in none) that a failure
// rolls back, so the database keeps the state it had before the command.
namespace database::clustering {

// The settings of one run or estimate, passed to the database side unchanged, bound as
// $1..$7 (int4, text, int4, text, int4, float8, int4). For the estimates `clusters` is the
// largest number of clusters tried.
struct KmeansSettings {
  std::int32_t clusters = 0;
  std::string init;
  std::int32_t n_init = 0;
  std::string algorithm;
  std::int32_t max_iter = 0;
  double tolerance = 0;
  std::int32_t random_state = 0;
};

// Replaces clustering.cl_data with a copy of schema.table (names taken exactly as given).
asio::awaitable<void> load_table_for_kmeanspy(ConnectionTurn turn, std::string table,
                                              std::string schema);

// Runs k-means on the work table: the run report's items, then "row_count" and "column_count".
asio::awaitable<std::vector<Info>> kmeans_main(ConnectionTurn turn, runtime::EventSink& app,
                                               KmeansSettings settings);

// The inertia for each number of clusters from 1 to settings.clusters, by k.
asio::awaitable<std::vector<Point>> kmeans_elbow(ConnectionTurn turn, runtime::EventSink& app,
                                                 KmeansSettings settings);

// The silhouette index for each number of clusters, and the best of them.
asio::awaitable<BestValue> kmeans_silhouette(ConnectionTurn turn, runtime::EventSink& app,
                                             KmeansSettings settings);

// The centroids of the last run, regenerated; the empty RowResult (nothing kept) when none.
asio::awaitable<RowResult> kmeans_centroids(ConnectionTurn turn, runtime::EventSink& app);

// Rows and share of rows per cluster of the last run, in the server's order.
asio::awaitable<std::vector<SummaryRow>> kmeans_summary(ConnectionTurn turn,
                                                        runtime::EventSink& app);

// Ten labelled rows of the last run from row page x 10. A negative page regenerates the result
// table and answers page 0. A page past the 32-bit row range answers the empty RowResult.
asio::awaitable<RowResult> kmeans_results(ConnectionTurn turn, runtime::EventSink& app,
                                          std::int32_t page);

}  // namespace database::clustering
