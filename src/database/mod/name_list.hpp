#pragma once

#include "database/mod/connection_state.hpp"
#include "database/pg/param.hpp"

#include <asio/awaitable.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace database {

// The body of get_schemas, get_tables and get_columns: takes the lock through the guard, runs
// one catalogue statement and reads each row's one aliased column as text, in the server's row
// order. A failure reads prefix + libpq's text + "'".
asio::awaitable<std::vector<std::string>> list_names(ConnectionTurn turn, std::string_view sql,
                                                     std::vector<pg::Param> params,
                                                     std::string column, std::string prefix);

}  // namespace database
