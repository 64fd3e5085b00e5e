#include "database/mod/create_connection.hpp"

#include "database/pg/error.hpp"
#include "runtime/command_error.hpp"

#include <chrono>
#include <cstdlib>
#include <string>

namespace database {
namespace {

// A value of a libpq conninfo string: between single quotes, with quote and backslash escaped.
std::string conninfo_value(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

// The server options of our sessions: the user's PGOPTIONS, then ours, which win over them.
// Synchronized scans are off: result pages and other reads without ORDER BY are taken with
// LIMIT/OFFSET in separate statements, and with synchronized scans a table larger than a quarter
// of the server's buffers starts each scan where the last deep scan stopped, so pages would
// repeat and skip rows. Names resolve in pg_catalog alone, as in PostgreSQL's own client tools:
// an operator or function that any role may create in a schema of the usual search path (public)
// would otherwise run in our session wherever it matches better than the built-in one (an `=` of
// information_schema's own types, say). Every statement names the schemas of its tables.
std::string session_options() {
  std::string options;
  if (const char* from_environment = std::getenv("PGOPTIONS")) options = from_environment;
  if (!options.empty()) options += ' ';
  return options + "-c synchronize_seqscans=off -c search_path=pg_catalog,pg_temp";
}

}  // namespace

asio::awaitable<pg::Connection> create_connection(const ConnectionDetails& details) {
  constexpr auto kConnectTimeout = std::chrono::seconds(6);
  // Only these five, the server options and the client encoding are set; everything else (TLS
  // mode and files, application name) keeps libpq's defaults, which read the standard
  // environment variables. The pages read and write every text as UTF-8, so the session speaks
  // UTF-8 whatever the database's encoding (LATIN1 is common) or PGCLIENTENCODING say.
  pg::ConnectSettings settings = {
      {"host", details.host},      {"port", std::to_string(details.port)},
      {"user", details.user},      {"options", session_options()},
      {"client_encoding", "UTF8"},
  };
  bool expand = false;
  if (details.password.empty()) {
    // libpq takes an empty keyword value for "not given" and would fall back to PGPASSWORD and
    // the password file; the record's empty password must win over both. An empty value counts
    // as set only inside a conninfo string. The passfile names a path nobody can create (libpq
    // skips a missing file silently; /dev/null would make it warn on stderr).
    settings.emplace_back("passfile", "/proc/self/pgq-no-password-file");
    settings.emplace_back("dbname", "dbname=" + conninfo_value(details.database) + " password=''");
    expand = true;
  } else {
    settings.emplace_back("password", details.password);
    settings.emplace_back("dbname", details.database);
  }
  try {
    co_return co_await pg::Connection::connect(std::move(settings), kConnectTimeout, expand);
  } catch (const pg::TimeoutError&) {
    throw runtime::CommandError("Tiempo de espera agotado al intentar conectar a la base de datos");
  } catch (const pg::Error& e) {
    throw runtime::CommandError(std::string("Falló la conexión al servidor de base de datos: '") +
                                e.what() + "'");
  }
}

}  // namespace database
