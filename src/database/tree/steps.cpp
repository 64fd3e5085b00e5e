/*
 * Carries out the single-statement steps of the tree commands. Each step emits its progress text
 * and then awaits step() with its own failure prefix around one query. run_step does this for the
 * steps whose rows are not wanted, while get_result_text calls step() itself so it can keep the
 * rows. Steps that need values build their text with statements first, so a value that cannot be
 * written fails before any progress is sent. build_tree picks one of the two tree steps from the
 * settings.
 */
#include "database/tree/steps.hpp"

#include "database/mod/command_frame.hpp"
#include "database/mod/progress.hpp"
#include "database/pg/error.hpp"
#include "database/tree/algorithm_choice.hpp"
#include "database/tree/statements.hpp"
#include "runtime/command_error.hpp"

namespace database::tree {
namespace {

// get_result_text passes this prefix to step() directly, since it does not go through run_step.
constexpr std::string_view kReadFailure = "Fallo al tratar Obtener el resultado: '";

std::string concatenate_valor(const pg::Result& result) {
  std::string report;
  for (int i = 0; i < result.size(); ++i) {
    const pg::Row row = result.row(i);
    // Without a column named valor, the NULL and type checks look at column 0.
    const int column = row.find_column("valor").value_or(0);
    if (row.is_null(column)) {
      // Rows are counted from 1 in the text, so the first row of the result is fila 1.
      throw runtime::CommandError("Fallo al tratar Obtener el resultado: la fila " +
                                  std::to_string(i + 1) +
                                  " de algoritmos_arbol.textos_evaluacion tiene un valor NULL");
    }
    // A value that passes this check is read as text; otherwise the error names the column's type
    // OID.
    if (!row.is_text_like(column)) {
      throw runtime::CommandError(
          "Fallo al tratar Obtener el resultado: la columna valor de "
          "algoritmos_arbol.textos_evaluacion no se puede leer como texto (tipo con OID " +
          std::to_string(row.column_type(column)) + ")");
    }
    // Values are joined with no separator, so rows "a" and "b" give "ab"; a result with no rows
    // gives an empty report.
    report += row.text("valor");
  }
  return report;
}

}  // namespace

// The steps take their texts by view: every caller awaits the step in place, so the texts outlive
// the coroutine frame that refers to them.
asio::awaitable<void> run_step(pg::Connection& connection, runtime::EventSink& app,
                               std::string_view progress, std::string_view sql,
                               std::string_view error_prefix) {
  // Progress goes out first, so the page sees the step before its statement runs.
  emit_progress_event(app, progress);
  co_await step(error_prefix, connection.query(sql));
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
  // Because the text is built before run_step, create_c45's pg::NumeralError for a non-finite
  // factor is thrown before any progress is emitted.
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

asio::awaitable<void> build_tree(pg::Connection& connection, runtime::EventSink& app,
                                 const TreeSettings& settings, std::string_view table,
                                 std::string_view schema) {
  // Only the J48 branch passes minimal_objects and confidence_factor; the ID3 branch passes
  // neither.
  if (selects_id3(settings.algorithm))
    co_await create_id3_tree(connection, app, table, settings.atribute, schema);
  else
    co_await create_j48_tree(connection, app, table, settings.atribute, schema,
                             settings.minimal_objects, settings.confidence_factor);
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
  // Unlike run_step, this keeps the result, because its rows carry the report.
  const pg::Result result = co_await step(kReadFailure, connection.query(statements::read_texts));
  co_return concatenate_valor(result);
}

}  // namespace database::tree
