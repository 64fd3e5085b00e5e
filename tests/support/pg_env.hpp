#pragma once

#include <cstdint>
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

const PgServer& pg_server();

// A libpq connection string for the superuser (or the plain role) to the given database.
std::string conninfo(const std::string& database, bool superuser = true);

}  // namespace testing_support
