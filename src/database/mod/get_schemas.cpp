/*
 * Lists the schema names through list_names with no parameters, reading the "schema" alias of each
 * row.
 */
#include "database/mod/commands.hpp"

#include "database/mod/browsing_statements.hpp"
#include "database/mod/name_list.hpp"

namespace database {

asio::awaitable<std::vector<std::string>> get_schemas(ConnectionTurn turn) {
  co_return co_await list_names(std::move(turn), browsing_statements::schemas, {}, "schema",
                                "Falló al tratar de consultar los esquemas: '");
}

}  // namespace database
