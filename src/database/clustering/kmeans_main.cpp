/*
 * The main k-means run. It preprocesses cl_data, runs the algorithm with the seven bound settings,
 * and parses the text report in the run's result column. It then appends the row and column counts
 * of the work table as two more items. All steps share one transaction, so any failure rolls back
 * the preprocessing too.
 */
#include "database/clustering/commands.hpp"
#include "database/clustering/kmeans_settings.hpp"
#include "database/clustering/preprocess_table.hpp"
#include "database/clustering/run_report.hpp"
#include "database/clustering/statements.hpp"
#include "database/mod/command_frame.hpp"
#include "database/mod/progress.hpp"

#include <optional>

namespace database::clustering {
namespace {

// The report column must hold text; its NULL or another type is no report at all.
std::vector<Info> report_items(const pg::Row& row) {
  // The same prefix as parse_run_report's, so every report failure reads alike.
  constexpr std::string_view unreadable = "Error al leer el resultado de K-means: '";
  std::optional<std::string> text;
  try {
    // get_optional gives none for NULL and throws pg::Error for a missing column or one it cannot
    // read as text.
    text = row.get_optional<std::string>("result");
  } catch (const pg::Error& e) {
    throw step_failure(unreadable, e);
  }
  if (!text) throw runtime::CommandError(std::string(unreadable) + "el resultado es NULL'");
  return parse_run_report(*text);
}

// The count column must read as int8. Its value goes out as decimal text, so 1500 becomes the Info
// {name, "1500"}.
asio::awaitable<Info> count_item(TransactionScope& tx, std::string_view sql, std::string name,
                                 std::string_view failure) {
  const pg::Row row = co_await step(failure, tx->query_one(sql));
  try {
    // The conversion sits inside the try, so a bad count column gets this step's message instead
    // of a bare pg::Error.
    co_return Info{std::move(name), std::to_string(row.int8("count"))};
  } catch (const pg::Error& e) {
    throw step_failure(failure, e);
  }
}

}  // namespace

asio::awaitable<std::vector<Info>> kmeans_main(ConnectionTurn turn, runtime::EventSink& app,
                                               KmeansSettings settings) {
  co_return co_await in_transaction(
      std::move(turn), kKmeansCommitFailure,
      [&](TransactionScope& tx) -> asio::awaitable<std::vector<Info>> {
        co_await preprocess_table(app, tx);

        emit_progress_event(app, "Ejecutando el algoritmo K-Means...");
        const pg::Row run = co_await step("Error tratando de ejecutar K-means: '",
                                          tx->query_one(statements::run, bound_settings(settings)));

        emit_progress_event(app, "Obteniendo estadisticas...");
        // The report is parsed before the counts are queried, so a malformed report stops the
        // command before any further statement. Items keep the report's order, with row_count and
        // then column_count last.
        std::vector<Info> items = report_items(run);
        items.push_back(co_await count_item(tx, statements::row_count, "row_count",
                                            "Fallo al tratar de obtener la cantidad de filas: '"));
        items.push_back(
            co_await count_item(tx, statements::column_count, "column_count",
                                "Fallo al tratar de obtener la cantidad de columnas: '"));
        co_return items;
      });
}

}  // namespace database::clustering
