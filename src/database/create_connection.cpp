#include "database/create_connection.hpp"

#include "database/pg/error.hpp"
#include "runtime/command_error.hpp"

#include <chrono>
#include <string>

namespace database {

asio::awaitable<pg::Connection> create_connection(const ConnectionDetails& details) {
  constexpr auto kConnectTimeout = std::chrono::seconds(6);
  // Only these five are set; everything else (TLS mode and files, application name, server
  // options) keeps libpq's defaults, which read the standard environment variables.
  pg::ConnectSettings settings = {
      {"host", details.host},       {"port", std::to_string(details.port)},
      {"user", details.user},       {"password", details.password},
      {"dbname", details.database},
  };
  try {
    co_return co_await pg::Connection::connect(std::move(settings), kConnectTimeout);
  } catch (const pg::TimeoutError&) {
    throw runtime::CommandError("Tiempo de espera agotado al intentar conectar a la base de datos");
  } catch (const pg::Error& e) {
    throw runtime::CommandError(std::string("Falló la conexión al servidor de base de datos: '") +
                                e.what() + "'");
  }
}

}  // namespace database
