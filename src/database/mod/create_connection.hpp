#pragma once

#include "database/mod/connection_details.hpp"
#include "database/pg/connection.hpp"

#include <asio/awaitable.hpp>

namespace database {

// Opens one connection from a record: the client's environment defaults first, then host, port,
// user, password and database from the record, all within 6 seconds. Throws
// runtime::CommandError with "Tiempo de espera agotado al intentar conectar a la base de datos"
// or "Falló la conexión al servidor de base de datos: '" + libpq's text + "'".
asio::awaitable<pg::Connection> create_connection(const ConnectionDetails& details);

}  // namespace database
