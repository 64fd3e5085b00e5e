/*
 * Rebuilds the work table clustering.cl_data from a user-chosen table. It drops the old copy,
 * creates the new one from the quoted schema and table, and records the load with both names bound
 * as parameters. All three steps share one transaction, so a failure leaves the previous cl_data
 * in place.
 */
#include "database/clustering/commands.hpp"
#include "database/clustering/statements.hpp"
#include "database/mod/command_frame.hpp"
#include "database/pg/param.hpp"
#include "database/pg/sql_text.hpp"

namespace database::clustering {

asio::awaitable<void> load_table_for_kmeanspy(ConnectionTurn turn, std::string table,
                                              std::string schema) {
  co_await in_transaction(
      std::move(turn), kKmeansCommitFailure, [&](TransactionScope& tx) -> asio::awaitable<void> {
        co_await step("Error eliminando la tabla clustering.cl_data: '",
                      tx->query(statements::drop_work_table));

        // Both names go through quote_identifier and are joined by a dot after the statement
        // prefix, so schema "Ventas" and table "q1" are used exactly as spelled.
        const std::string create = std::string(statements::create_work_table_prefix) +
                                   pg::quote_identifier(schema) + "." + pg::quote_identifier(table);
        // The text names the table as the user picked it, unquoted, so it reads like the picker.
        const std::string create_failed =
            "Error eliminando la tabla clustering.cl_data a partir de la tabla " + schema + "." +
            table + ": '";
        co_await step(create_failed, tx->query(create));
        // The names are bound here as plain parameters ($1 schema, $2 table), not spliced into the
        // text.
        co_await step("Error leyendo la tabla clustering.cl_data: '",
                      tx->query(statements::record_load, pg::params(schema, table)));
      });
}

}  // namespace database::clustering
