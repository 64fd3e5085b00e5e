/*
 * Gives each test a PostgreSQL database of its own, named uniquely, and drops it with FORCE in the
 * destructor. The admin work runs over a blocking libpq connection to the postgres database. Each
 * helper opens a fresh connection for its call, and the unique_ptr deleters close it on every
 * path, throws included. details() and connect() hand the same server's settings to the code under
 * test.
 */
#include "support/test_database.hpp"

#include "support/async_run.hpp"
#include "support/pg_env.hpp"

#include <libpq-fe.h>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>

namespace testing_support {
namespace {

struct ConnDeleter {
  // unique_ptr calls PQfinish through this, so the connection is freed even when a check below
  // throws.
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};

std::unique_ptr<PGconn, ConnDeleter> admin(const std::string& database) {
  std::unique_ptr<PGconn, ConnDeleter> c(PQconnectdb(conninfo(database).c_str()));
  // PQconnectdb returns an object even on failure, so the status is checked and its message read
  // while the pointer still holds it.
  if (PQstatus(c.get()) != CONNECTION_OK)
    throw std::runtime_error(std::string("test connection failed: ") + PQerrorMessage(c.get()));
  return c;
}

std::unique_ptr<PGresult, ResultDeleter> run(PGconn* c, std::string_view sql) {
  // PQexec accepts several statements separated by semicolons and returns the result of the last
  // one only.
  std::unique_ptr<PGresult, ResultDeleter> r(PQexec(c, std::string(sql).c_str()));
  const auto status = PQresultStatus(r.get());
  // A command and a query both count as success; any other status throws with the SQL text.
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
    throw std::runtime_error("test SQL failed: " + std::string(sql) + ": " +
                             PQresultErrorMessage(r.get()));
  return r;
}

std::string unique_name() {
  static std::atomic<int> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return "pgq_t_" + std::to_string(getpid()) + "_" + std::to_string(now % 1000000007) + "_" +
         std::to_string(counter++);
}

}  // namespace

// Delegates with no options, so CREATE DATABASE gets only the name and a trailing space.
TestDatabase::TestDatabase() : TestDatabase("") {}

TestDatabase::TestDatabase(std::string_view create_options) : name_(unique_name()) {
  auto c = admin("postgres");
  run(c.get(), "CREATE DATABASE " + name_ + " " + std::string(create_options));
  // The plain role may connect and create objects here, as a user's own database allows.
  run(c.get(), "GRANT ALL ON DATABASE " + name_ + " TO " + pg_server().user);
}

TestDatabase::~TestDatabase() {
  try {
    auto c = admin("postgres");
    // WITH (FORCE) ends sessions still open on the database, such as a connection a test left
    // behind.
    run(c.get(), "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  } catch (...) {
    // A failed clean-up must not hide the test's own result.
  }
}

void TestDatabase::exec(std::string_view sql) const {
  // A new connection per call, so session settings from one exec do not carry over to the next.
  auto c = admin(name_);
  run(c.get(), sql);
}

std::string TestDatabase::scalar(std::string_view sql) const {
  auto c = admin(name_);
  auto r = run(c.get(), sql);
  if (PQntuples(r.get()) != 1 || PQnfields(r.get()) != 1)
    throw std::runtime_error("test SQL did not give one value: " + std::string(sql));
  // libpq gives an empty string for NULL; the text is copied out before the result is cleared.
  return PQgetvalue(r.get(), 0, 0);
}

std::string TestDatabase::scalar_as(const database::ConnectionDetails& who,
                                    std::string_view sql) const {
  std::unique_ptr<PGconn, ConnDeleter> conn(
      PQconnectdb(conninfo(name_, who.user, who.password).c_str()));
  if (PQstatus(conn.get()) != CONNECTION_OK)
    throw std::runtime_error(std::string("test connection failed: ") + PQerrorMessage(conn.get()));
  std::unique_ptr<PGresult, ResultDeleter> r(PQexec(conn.get(), std::string(sql).c_str()));
  // Any status other than rows returned gives back the server's text instead of throwing, so a
  // test can compare a refusal.
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return PQresultErrorMessage(r.get());
  if (PQntuples(r.get()) != 1 || PQnfields(r.get()) != 1)
    throw std::runtime_error("test SQL did not give one value: " + std::string(sql));
  return PQgetvalue(r.get(), 0, 0);
}

database::ConnectionDetails TestDatabase::details(bool superuser) const {
  const PgServer& s = pg_server();
  return database::ConnectionDetails{"prueba",
                                     s.host,
                                     s.port,
                                     name_,
                                     superuser ? s.superuser : s.user,
                                     superuser ? s.superpass : s.pass};
}

pg::Connection TestDatabase::connect() const {
  const PgServer& s = pg_server();
  pg::ConnectSettings settings = {{"host", s.host},
                                  {"port", std::to_string(s.port)},
                                  {"user", s.superuser},
                                  {"password", s.superpass},
                                  {"dbname", name_}};
  // Blocks in run_async on the pg layer's connect, with a limit of 10 seconds.
  return run_async(pg::Connection::connect(settings, std::chrono::seconds(10)));
}

}  // namespace testing_support
