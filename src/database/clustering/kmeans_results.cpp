#include "database/clustering/commands.hpp"
#include "database/clustering/row_result.hpp"
#include "database/clustering/statements.hpp"
#include "database/mod/command_frame.hpp"
#include "database/mod/progress.hpp"

namespace database::clustering {

asio::awaitable<RowResult> kmeans_results(ConnectionState& state, runtime::EventSink& app,
                                          std::int32_t page) {
  if (page > statements::last_results_page) {
    // Its first row number does not fit the OFFSET's 32 bits: no such page can hold a row, and
    // a wrapped or negative OFFSET must never reach the server.
    ConnectionLease lease = co_await acquire_connection(state);
    co_return RowResult{};
  }
  TransactionScope scope = co_await begin_command(state);
  if (page < 0) {
    emit_progress_event(app, "Generando resultados...");
    co_await step("Error al tratar de generar los resultados: '",
                  scope.connection().query(statements::results, {}, pg::Cache::none));
    page = 0;
  }
  // Built per page and over a table that result_py recreates, so never kept prepared.
  const std::string sql = statements::results_page(page);
  const pg::Result rows = co_await step("Falló al tratar de consultar el resumen: '",
                                        scope.connection().query(sql, {}, pg::Cache::none));
  if (rows.empty()) {
    co_await abandon_command(scope);
    co_return RowResult{};
  }
  RowResult out = row_result_from_rows(rows.rows());
  co_await commit_command(scope);
  co_return out;
}

}  // namespace database::clustering
