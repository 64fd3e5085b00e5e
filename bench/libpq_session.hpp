#pragma once

// What the libpq halves of the benches share: handles that free themselves, and the one way they
// connect, from libpq's environment (PGHOST, PGPORT, PGUSER, PGPASSWORD, PGDATABASE), so no
// password is ever on a command line.

#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace bench {

struct ConnDeleter {
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Conn = std::unique_ptr<PGconn, ConnDeleter>;
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// Ends the program with what failed and the server's message on standard error.
[[noreturn]] inline void fail(const char* program, const std::string& what, PGconn* conn) {
  std::fprintf(stderr, "%s: %s: %s", program, what.c_str(), PQerrorMessage(conn));
  std::exit(1);
}

inline Conn connect_from_environment(const char* program) {
  Conn conn{PQconnectdb("")};
  if (PQstatus(conn.get()) != CONNECTION_OK) fail(program, "connect", conn.get());
  return conn;
}

}  // namespace bench
