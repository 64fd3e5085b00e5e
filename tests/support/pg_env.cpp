/*
 * Parses the KEY=VALUE files written by scripts/test-postgres into PgServer and builds libpq
 * connection strings from them. pg_server() reads the file named by PGQ_PG_ENV once, on its first
 * call, and every later call and both conninfo overloads share that copy.
 */
#include "support/pg_env.hpp"

#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>

namespace testing_support {

PgServer read_server_env(const std::filesystem::path& env_file) {
  std::ifstream in(env_file);
  if (!in) throw std::runtime_error("cannot read " + env_file.string());
  std::map<std::string, std::string> values;
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    // Lines without '=' are skipped. The split is at the first '=', so a value may contain '=',
    // and a repeated key keeps its last value.
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  PgServer s;
  s.host = values["PGQ_PG_HOST"];
  // A missing port key leaves an empty string, and std::stoi then throws std::invalid_argument.
  s.port = static_cast<std::uint16_t>(std::stoi(values["PGQ_PG_PORT"]));
  s.socket_dir = values["PGQ_PG_SOCKDIR"];
  s.superuser = values["PGQ_PG_SUPERUSER"];
  s.superpass = values["PGQ_PG_SUPERPASS"];
  s.user = values["PGQ_PG_USER"];
  s.pass = values["PGQ_PG_PASS"];
  s.log_file = values["PGQ_PG_LOG"];
  return s;
}

const PgServer& pg_server() {
  // A function-local static is built on the first call; if the lambda throws, the next call tries
  // again.
  static const PgServer server = [] {
    const char* path = std::getenv("PGQ_PG_ENV");
    if (!path) throw std::runtime_error("PGQ_PG_ENV is not set: run the tests through ctest");
    return read_server_env(path);
  }();
  return server;
}

std::string conninfo(const std::string& database, bool superuser) {
  const PgServer& s = pg_server();
  return conninfo(database, superuser ? s.superuser : s.user, superuser ? s.superpass : s.pass);
}

std::string conninfo(const std::string& database, const std::string& user,
                     const std::string& password) {
  const PgServer& s = pg_server();
  // The database, user and password go between single quotes, and client_encoding=UTF8 fixes the
  // session's encoding whatever the client locale.
  return "host=" + s.host + " port=" + std::to_string(s.port) + " dbname='" + database +
         "' user='" + user + "' password='" + password + "' client_encoding=UTF8";
}

}  // namespace testing_support
