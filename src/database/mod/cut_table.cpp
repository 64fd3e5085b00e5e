/*
 * Copies chosen columns of one table into a new table inside a single transaction: it leases the
 * connection, begins the transaction, drops the target when asked to overwrite, sends a progress
 * event, runs the CREATE TABLE ... AS SELECT built by cut_table_statement and commits. Every error
 * becomes a runtime::CommandError whose text is a step-specific prefix, the server's message and a
 * closing quote. Anything thrown before the commit leaves the transaction uncommitted.
 */
#include "database/mod/cut_table.hpp"

#include "database/mod/progress.hpp"
#include "database/pg/error.hpp"
#include "database/pg/sql_text.hpp"
#include "database/pg/transaction.hpp"
#include "runtime/command_error.hpp"

#include <optional>

namespace database {
namespace {

// Each prefix ends in an opening quote, so the cause comes out quoted, as in "Falló al tratar de
// copiar la tabla: '" + text + "'".
runtime::CommandError failure(std::string_view prefix, const pg::Error& cause) {
  return runtime::CommandError(std::string(prefix) + cause.what() + "'");
}

// Schema and table are quoted separately and joined with a dot, giving a schema-qualified name.
std::string table_name(std::string_view schema, std::string_view table) {
  return pg::quote_identifier(schema) + "." + pg::quote_identifier(table);
}

}  // namespace

// Columns keep the order of cut.columns, joined with ", ", so columns a and b become a SELECT list
// of their two quoted forms. The newlines and indents only shape the text.
std::string cut_table_statement(const ColumnCut& cut) {
  std::string columns;
  for (const std::string& column : cut.columns) {
    if (!columns.empty()) columns += ", ";
    columns += pg::quote_identifier(column);
  }
  const std::string indent(12, ' ');
  return "\n" + indent + "CREATE TABLE " + table_name(cut.new_schema, cut.new_table) + " AS\n" +
         indent + "SELECT " + columns + "\n" + indent + "FROM " +
         table_name(cut.source_schema, cut.source_table) + ";\n" + std::string(4, ' ');
}

asio::awaitable<void> cut_table_columns(ConnectionState& state, runtime::EventSink& app,
                                        ColumnCut cut) {
  ConnectionLease lease = co_await acquire_connection(state);
  // Held in an optional so it can be built inside the try block yet live on until the commit at
  // the end.
  std::optional<pg::Transaction> transaction;
  try {
    transaction.emplace(co_await pg::Transaction::begin(lease.connection()));
  } catch (const pg::Error& e) {
    throw failure("Error empezando una transacción: '", e);
  }

  // Every failure from here on leaves through the transaction's end without a commit, which
  // rolls back the DROP as well.
  if (cut.overwrite) {
    // Exact string comparison, checked before the DROP so the source itself is never dropped.
    if (cut.source_schema == cut.new_schema && cut.source_table == cut.new_table)
      throw runtime::CommandError("No puede sobrescribir la tabla de origen");
    try {
      const std::string drop = "DROP TABLE IF EXISTS " + table_name(cut.new_schema, cut.new_table);
      co_await lease->query(drop, {}, pg::Cache::none);
    } catch (const pg::Error& e) {
      throw failure("Falló al tratar de eliminar los datos de la tabla: '", e);
    }
  }

  // Sent after the DROP but inside the transaction: a refused event throws and the drop is undone.
  emit_progress_event(app, "Copiando tabla Tabla...");

  try {
    co_await lease->query(cut_table_statement(cut), {}, pg::Cache::none);
  } catch (const pg::Error& e) {
    throw failure("Falló al tratar de copiar la tabla: '", e);
  }

  try {
    co_await transaction->commit();
  } catch (const pg::Error& e) {
    throw failure("Error tratando de completar la transacción '", e);
  }
}

}  // namespace database
