/*
 * Lists a table's column names through list_names, passing schema and table as bound parameters
 * rather than spliced into the SQL, and reading the "column" alias.
 */
#include "database/mod/commands.hpp"

#include "database/mod/browsing_statements.hpp"
#include "database/mod/name_list.hpp"

namespace database {

asio::awaitable<std::vector<std::string>> get_columns(ConnectionTurn turn, std::string schema,
                                                      std::string table) {
  co_return co_await list_names(std::move(turn), browsing_statements::columns,
                                pg::params(schema, table), "column",
                                "Falló al tratar de consultar las columnas: '");
}

}  // namespace database
