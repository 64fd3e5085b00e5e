#pragma once

#include "database/mod/connection_state.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace database {

// The browsing commands. Each takes the lock through the guard, runs one statement outside any
// transaction and answers in the server's row order. Statement failures read
// "<prefix>'" + libpq's text + "'".
asio::awaitable<std::vector<std::string>> get_schemas(ConnectionState& state);
asio::awaitable<std::vector<std::string>> get_tables(ConnectionState& state, std::string schema);
asio::awaitable<std::vector<std::string>> get_columns(ConnectionState& state, std::string schema,
                                                      std::string table);
asio::awaitable<std::int64_t> get_table_row_count(ConnectionState& state, std::string schema,
                                                  std::string table);

}  // namespace database
