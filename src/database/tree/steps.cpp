#include "database/tree/steps.hpp"

#include "database/mod/progress.hpp"
#include "database/pg/error.hpp"
#include "database/tree/statements.hpp"
#include "runtime/command_error.hpp"

namespace database::tree {
namespace {

constexpr std::string_view kReadFailure = "Fallo al tratar Obtener el resultado: '";

std::string concatenate_valor(const pg::Result& result) {
  std::string report;
  for (int i = 0; i < result.size(); ++i) {
    const pg::Row row = result.row(i);
    const int column = row.find_column("valor").value_or(0);
    if (row.is_null(column)) {
      throw runtime::CommandError("Fallo al tratar Obtener el resultado: la fila " +
                                  std::to_string(i + 1) +
                                  " de algoritmos_arbol.textos_evaluacion tiene un valor NULL");
    }
    if (!row.is_text_like(column)) {
      throw runtime::CommandError(
          "Fallo al tratar Obtener el resultado: la columna valor de "
          "algoritmos_arbol.textos_evaluacion no se puede leer como texto (tipo con OID " +
          std::to_string(row.column_type(column)) + ")");
    }
    report += row.text("valor");
  }
  return report;
}

}  // namespace

// The steps take their texts by view: every caller awaits the step in place, so the texts outlive
// the coroutine frame that refers to them.
asio::awaitable<void> run_statement(pg::Connection& connection, std::string_view sql,
                                    std::string_view error_prefix) {
  try {
    co_await connection.query(sql);
  } catch (const pg::Error& e) {
    throw runtime::CommandError(std::string(error_prefix) + e.what() + "'");
  }
}

asio::awaitable<void> run_step(pg::Connection& connection, runtime::EventSink& app,
                               std::string_view progress, std::string_view sql,
                               std::string_view error_prefix) {
  emit_progress_event(app, progress);
  co_await run_statement(connection, sql, error_prefix);
}

asio::awaitable<void> clear_previous_evaluation(pg::Connection& connection,
                                                runtime::EventSink& app) {
  co_await run_step(connection, app, "Eliminando texto de ejecución anterior...",
                    statements::clear_texts,
                    "Fallo al tratar de eliminar textos de ejecución anterior: '");
}

asio::awaitable<void> create_j48_tree(pg::Connection& connection, runtime::EventSink& app,
                                      std::string_view table, std::string_view attribute,
                                      std::string_view schema, std::int64_t minimal_objects,
                                      double confidence_factor) {
  const std::string sql =
      statements::create_c45(table, attribute, schema, minimal_objects, confidence_factor);
  co_await run_step(connection, app, "Creando Arbol J48...", sql,
                    "Fallo al tratar de crear el arbol J48: '");
}

asio::awaitable<void> create_id3_tree(pg::Connection& connection, runtime::EventSink& app,
                                      std::string_view table, std::string_view attribute,
                                      std::string_view schema) {
  const std::string sql = statements::create_id3(table, attribute, schema);
  co_await run_step(connection, app, "Creando Arbol ID3...", sql,
                    "Fallo al tratar de crear el arbol ID3: '");
}

asio::awaitable<void> evaluate_table(pg::Connection& connection, runtime::EventSink& app,
                                     std::string_view table, std::string_view schema) {
  const std::string sql = statements::evaluate(table, schema);
  co_await run_step(connection, app, "Evaluando Arbol...", sql,
                    "Fallo al tratar de evaluar el arbol: '");
}

asio::awaitable<void> generate_evaluation_text(pg::Connection& connection,
                                               runtime::EventSink& app) {
  co_await run_step(connection, app, "Generando textos de evaluación...", statements::show_report,
                    "Fallo al tratar de crear los textos de evaluación: '");
}

asio::awaitable<std::string> get_result_text(pg::Connection& connection, runtime::EventSink& app) {
  emit_progress_event(app, "Obteniendo textos de evaluación...");
  pg::Result result;
  try {
    result = co_await connection.query(statements::read_texts);
  } catch (const pg::Error& e) {
    throw runtime::CommandError(std::string(kReadFailure) + e.what() + "'");
  }
  co_return concatenate_valor(result);
}

}  // namespace database::tree
