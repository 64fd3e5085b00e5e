#include "database/mod/commands.hpp"

#include "database/mod/progress.hpp"
#include "database/pg/error.hpp"
#include "runtime/command_error.hpp"

namespace database {
namespace {

constexpr std::string_view kSplitStatement =
    "\n"
    "        SELECT *\n"
    "        FROM algoritmos_arbol.dividir_tabla_con_nombre($1, $2, $3, $4, $5, $6, $7, $8)\n"
    "    ";

}  // namespace

asio::awaitable<std::string> divide_table_manual(ConnectionTurn turn, runtime::EventSink& app,
                                                 NamedSplit split) {
  ConnectionLease lease = co_await acquire_connection(std::move(turn));
  // The source's name comes before its schema; each target gives its schema first.
  std::vector<pg::Param> values =
      pg::params(split.source_table, split.source_schema, split.percentage, split.training_schema,
                 split.training_table, split.test_schema, split.test_table, split.overwrite);

  // Sent before anything reaches the server: a refused event leaves the function uncalled.
  emit_progress_event(app, "Dividiendo Tabla...");

  try {
    // Not kept prepared: SELECT * takes its columns from the function's current definition,
    // which the database side may replace between calls.
    co_await lease->query_one(kSplitStatement, std::move(values), pg::Cache::none);
  } catch (const pg::Error& e) {
    throw runtime::CommandError("Falló al tratar de dividir la tabla: '" + std::string(e.what()) +
                                "'");
  }
  co_return "ok";
}

}  // namespace database
