#include "database/clustering/commands.hpp"
#include "database/clustering/row_result.hpp"
#include "database/clustering/statements.hpp"
#include "database/mod/command_frame.hpp"
#include "database/mod/progress.hpp"

namespace database::clustering {

asio::awaitable<RowResult> kmeans_results(ConnectionTurn turn, runtime::EventSink& app,
                                          std::int32_t page) {
  if (page > statements::last_results_page) {
    // Its first row number does not fit the OFFSET's 32 bits: no such page can hold a row, and
    // a wrapped or negative OFFSET must never reach the server.
    ConnectionLease lease = co_await acquire_connection(std::move(turn));
    co_return RowResult{};
  }
  co_return co_await in_transaction(
      std::move(turn), kKmeansCommitFailure,
      [&](TransactionScope& tx) -> asio::awaitable<RowResult> {
        if (page < 0) {
          emit_progress_event(app, "Generando resultados...");
          co_await step("Error al tratar de generar los resultados: '",
                        tx->query(statements::results, {}, pg::Cache::none));
          page = 0;
        }
        // Built per page and over a table that result_py recreates, so never kept prepared.
        const std::string sql = statements::results_page(page);
        co_return kept_rows(tx, co_await step("Falló al tratar de consultar el resumen: '",
                                              tx->query(sql, {}, pg::Cache::none)));
      });
}

}  // namespace database::clustering
