#pragma once

#include "database/mod/connection_details.hpp"
#include "database/mod/connection_state.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <string>

namespace database {

// Opens the new connection and reads its server process id without the lock, then swaps it in
// under the lock, dropping the old one. On any failure the current connection stays.
asio::awaitable<std::int32_t> database_connect(ConnectionState& state, ConnectionDetails details);

// Drops the connection and its record; never fails.
asio::awaitable<std::string> database_disconnect(ConnectionState& state);

// The server's version text, through the guard.
asio::awaitable<std::string> test_connection(ConnectionState& state);

// Asks the server, from a second short-lived connection, to cancel what process `pid` runs.
// Never takes the lock, so it runs beside the command that holds it.
asio::awaitable<void> cancel_query(ConnectionDetails details, std::int32_t pid);

}  // namespace database
