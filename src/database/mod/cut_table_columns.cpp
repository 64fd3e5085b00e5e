/*
 * Performs the same column cut as a CREATE TABLE ... AS SELECT, but through in_transaction, which
 * owns the begin and the commit, with kCommitFailure as the commit's error prefix. Each query goes
 * through step, which pairs it with its failure prefix.
 */
#include "database/mod/commands.hpp"

#include "database/mod/command_frame.hpp"
#include "database/mod/progress.hpp"
#include "database/pg/sql_text.hpp"
#include "runtime/command_error.hpp"

namespace database {
namespace {

std::string table_name(std::string_view schema, std::string_view table) {
  return pg::quote_identifier(schema) + "." + pg::quote_identifier(table);
}

}  // namespace

// Same text as cut_table_statement in cut_table.cpp: quoted columns in their given order, joined
// with ", ", and schema-qualified target and source names.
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

asio::awaitable<void> cut_table_columns(ConnectionTurn turn, runtime::EventSink& app,
                                        ColumnCut cut) {
  co_await in_transaction(
      std::move(turn), kCommitFailure, [&](TransactionScope& tx) -> asio::awaitable<void> {
        // Every failure from here on ends the transaction without a commit, which rolls back the
        // DROP as well.
        if (cut.overwrite) {
          // Exact string comparison. Throwing here, before any query, ends the transaction
          // uncommitted with nothing changed.
          if (cut.source_schema == cut.new_schema && cut.source_table == cut.new_table)
            throw runtime::CommandError("No puede sobrescribir la tabla de origen");
          const std::string drop =
              "DROP TABLE IF EXISTS " + table_name(cut.new_schema, cut.new_table);
          co_await step("Falló al tratar de eliminar los datos de la tabla: '",
                        tx->query(drop, {}, pg::Cache::none));
        }

        emit_progress_event(app, "Copiando tabla Tabla...");

        // Built before the step so the text outlives the awaited query.
        const std::string copy = cut_table_statement(cut);
        co_await step("Falló al tratar de copiar la tabla: '",
                      tx->query(copy, {}, pg::Cache::none));
      });
}

}  // namespace database
