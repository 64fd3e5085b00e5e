/*
 * Builds the per-cluster summary of the last run. It holds the connection lease for the whole call
 * and streams each row of one statement into a SummaryRow.
 */
#include "database/clustering/commands.hpp"
#include "database/clustering/statements.hpp"
#include "database/mod/command_frame.hpp"
#include "database/mod/progress.hpp"

namespace database::clustering {

asio::awaitable<std::vector<SummaryRow>> kmeans_summary(ConnectionTurn turn,
                                                        runtime::EventSink& app) {
  ConnectionLease lease = co_await acquire_connection(std::move(turn));
  emit_progress_event(app, "Generando resumen...");
  // One statement in the server's own implicit transaction: nothing here needs undoing.
  std::vector<SummaryRow> rows;
  co_await step("Falló al tratar de consultar el resumen: '",
                lease->query_each(
                    statements::summary, {},
                    [&rows](const pg::Row& row) {
                      // Each row needs int4 cluster and count and float8 percentage; rows append
                      // in the order the server sends them.
                      rows.push_back(SummaryRow{row.int4("cluster"), row.int4("count"),
                                                row.float8("percentage")});
                    },
                    pg::Cache::keep));
  co_return rows;
}

}  // namespace database::clustering
