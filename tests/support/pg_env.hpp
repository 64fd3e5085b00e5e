#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace testing_support {

// Settings of the throw-away test server, read from the file named by PGQ_PG_ENV
// (written by scripts/test-postgres). Fails the calling test when the file is missing.
struct PgServer {
  std::string host;  // 127.0.0.1
  std::uint16_t port = 0;
  std::string socket_dir;
  std::string superuser, superpass;
  std::string user, pass;  // a plain role without extra rights
  std::string log_file;    // the server log (every statement is logged)
};

// The run's server, from $PGQ_PG_ENV.
const PgServer& pg_server();

// The settings of a server that scripts/test-postgres started with `env_file`.
PgServer read_server_env(const std::filesystem::path& env_file);

// A libpq connection string for the superuser (or the plain role) to the given database, for
// a session that speaks UTF-8.
std::string conninfo(const std::string& database, bool superuser = true);
// The same for any role of the server.
std::string conninfo(const std::string& database, const std::string& user,
                     const std::string& password);

}  // namespace testing_support
