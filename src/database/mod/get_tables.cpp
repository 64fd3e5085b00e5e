/*
 * Lists the table names of one schema through list_names, with the schema bound as a parameter and
 * the "table" alias read.
 */
#include "database/mod/commands.hpp"

#include "database/mod/browsing_statements.hpp"
#include "database/mod/name_list.hpp"

namespace database {

asio::awaitable<std::vector<std::string>> get_tables(ConnectionTurn turn, std::string schema) {
  co_return co_await list_names(std::move(turn), browsing_statements::tables, pg::params(schema),
                                "table", "Falló al tratar de consultar las tablas: '");
}

}  // namespace database
