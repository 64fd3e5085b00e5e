#include "database/mod/command_frame.hpp"
#include "database/pg/error.hpp"
#include "support/command_runner.hpp"
#include "support/db_functions.hpp"
#include "support/direct_commands.hpp"
#include "support/kmeans_fixture.hpp"
#include "support/own_server.hpp"
#include "support/pg_env.hpp"
#include "support/server_relay.hpp"
#include "support/test_database.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using testing_support::Answer;
using testing_support::details_json;

constexpr const char* kLost =
    "Se perdió la conexión con el servidor de base de datos. Vuelva a abrirla desde \"Conexión\".";

// Waits until the server process has left, socket closed and all: pg_terminate_backend only sends
// the signal, as a user's next click comes only after the session has gone.
bool process_gone_soon(std::int32_t pid) {
  for (int i = 0; i < 200; ++i) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

// The client sessions open on the database, as the server lists them.
std::string client_backends(const testing_support::TestDatabase& db) {
  return db.scalar(
      "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
      "backend_type = 'client backend' AND pid <> pg_backend_pid()");
}

void terminate(const testing_support::TestDatabase& db, std::int32_t pid) {
  db.exec("SELECT pg_terminate_backend(" + std::to_string(pid) + ")");
  ASSERT_TRUE(process_gone_soon(pid)) << "the server process still runs";
}

TEST(ConnectionLost, ATerminatedSessionIsOpenedAgainAndTheBrowsingCommandGoesOn) {
  testing_support::TestDatabase db;
  testing_support::CommandRunner app;
  db.exec("CREATE TABLE ventas(x int)");
  const Answer connected =
      app.call("database_connect", {{"connectionDetails", details_json(db.details())}});
  ASSERT_TRUE(connected.ok) << connected.text;
  terminate(db, connected.value().get<std::int32_t>());
  ASSERT_EQ(client_backends(db), "0");

  const Answer tables = app.call("get_tables", {{"schema", "public"}});
  ASSERT_TRUE(tables.ok) << tables.text;
  EXPECT_EQ(tables.value(), json::array({"ventas"}));
  EXPECT_EQ(client_backends(db), "1") << "one new session, from the same record";
  const Answer schemas = app.call("get_schemas");
  EXPECT_TRUE(schemas.ok) << schemas.text;
}

// The frame of a command whose turn has come, past the guard's look: what its BEGIN meets.
class CommandFrame : public ::testing::Test {
 protected:
  testing_support::TestDatabase db;
  testing_support::ConnectedState connected{db};
  bool stepped = false;

  // Runs one command of a single step through the frame; the empty text, or its failure.
  std::string run_past_the_guard() {
    auto command = [&]() -> asio::awaitable<void> {
      database::ConnectionLease lease(co_await connected.state.mutex.lock(), connected.state);
      co_await database::in_transaction(
          std::move(lease), database::kCommitFailure,
          [&](database::TransactionScope& tx) -> asio::awaitable<void> {
            co_await tx->query("SELECT 1");
            stepped = true;
          });
    };
    return testing_support::failure_of(command());
  }
};

TEST_F(CommandFrame, ABeginTheServerRefusesHasItsOwnText) {
  // A failed block left open on the connection: the server refuses every statement but the end.
  EXPECT_THROW(testing_support::run_async(
                   connected.state.manager.connection->execute_script("BEGIN; SELECT 1/0")),
               pg::Error);
  const std::string failure = run_past_the_guard();
  EXPECT_EQ(failure.rfind("Error empezando una transacción: 'ERROR:  current transaction is "
                          "aborted",
                          0),
            0u)
      << failure;
  EXPECT_EQ(failure.back(), '\'');
  EXPECT_FALSE(stepped);
  EXPECT_EQ(connected.state.manager.connection->server_process_id(), connected.pid)
      << "a connection the server still serves is kept";
}

TEST_F(CommandFrame, AConnectionEndedAfterTheGuardLookedIsOpenedAgainBeforeAnythingRuns) {
  terminate(db, connected.pid);
  EXPECT_EQ(run_past_the_guard(), "");
  EXPECT_TRUE(stepped);
  EXPECT_NE(connected.state.manager.connection->server_process_id(), connected.pid);
  EXPECT_EQ(client_backends(db), "1");
}

TEST_F(CommandFrame, AConnectionThatCannotBeOpenedAgainIsClosed) {
  connected.state.manager.details->password = "ya-no-es-la-clave";
  terminate(db, connected.pid);
  EXPECT_EQ(run_past_the_guard(), kLost);
  EXPECT_FALSE(stepped);
  EXPECT_FALSE(connected.state.manager.connection);
  EXPECT_FALSE(connected.state.manager.details);
}

// The statements that one server process was asked to run, as the server logged them.
std::vector<std::string> statements_of(const testing_support::ServerLog& log, int server_pid) {
  std::vector<std::string> statements;
  const std::string lines = log.since_of(server_pid);
  std::size_t start = 0;
  while (start < lines.size()) {
    std::size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    // A statement's further lines start with a tab: they are the end of the one above.
    const std::string line = lines.substr(start, end - start);
    if (line.starts_with('\t') && !statements.empty())
      statements.back() += "\n" + line.substr(1);
    else if (line.find("LOG:  statement: ") != std::string::npos ||
             line.find("LOG:  execute ") != std::string::npos)
      statements.push_back(line);
    start = end + 1;
  }
  return statements;
}

// Commands that send their first statement before any progress text, as the pages call them.
struct HeldCall {
  const char* name;
  const char* args;
};

constexpr HeldCall kHeldCalls[] = {
    {"get_table_row_count", R"({"schema": "public", "table": "ventas"})"},
    {"get_column_data_distribution", R"({"schema": "public", "table": "ventas", "column": "x"})"},
    {"cut_table_columns",
     R"({"sourceSchema": "public", "sourceTable": "ventas", "newSchema": "public",
         "newTable": "corte", "overwrite": true, "columns": ["x"]})"},
};

// The web process dies while a command opens again the connection that the server ended: the
// command of the dead page runs nothing on the new connection, and the page started in its place
// disconnects at once. The relay holds the new connection's start until the page has gone, so
// the death comes inside the reopen whatever the machine's speed.
TEST(ConnectionLostPageGone, ACommandOfAPageThatDiesDuringTheReopenRunsNothingOnTheNewSession) {
  testing_support::TestDatabase db;
  db.exec(
      "CREATE TABLE ventas(x int); INSERT INTO ventas VALUES (1), (2); CREATE TABLE corte(y int)");
  testing_support::ServerRelay relay(testing_support::pg_server().port);
  database::ConnectionDetails through_relay = db.details();
  through_relay.port = relay.port();
  testing_support::CommandRunner app;

  for (const HeldCall& c : kHeldCalls) {
    SCOPED_TRACE(c.name);
    const Answer connected =
        app.call("database_connect", {{"connectionDetails", details_json(through_relay)}});
    ASSERT_TRUE(connected.ok) << connected.text;
    terminate(db, connected.value().get<std::int32_t>());

    testing_support::ServerLog log;
    relay.hold();
    auto running = app.start(c.name, json::parse(c.args));
    ASSERT_TRUE(relay.wait_until_held(1)) << "the command never set out to open the connection";
    app.page_gone();
    relay.let_through();
    ASSERT_EQ(running.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_FALSE(running.get().ok);

    ASSERT_TRUE(app.state().manager.connection) << "the connection was opened again";
    const std::int32_t reopened = app.state().manager.connection->server_process_id();
    // The new page's first call closes the connection, refusing as it is, for a fresh start.
    const Answer disconnected = app.call("database_disconnect");
    EXPECT_EQ(disconnected.text, R"("Se desconectó de manera exitosa")");

    // The server's view: the new session ran its opening's own lookup, and nothing of the
    // command's (no BEGIN, no DROP, no count, no distribution).
    const std::vector<std::string> ran = statements_of(log, reopened);
    ASSERT_FALSE(ran.empty()) << "the log holds nothing of the new session";
    EXPECT_NE(ran[0].find("typname = 'citext'"), std::string::npos) << ran[0];
    EXPECT_EQ(ran.size(), 1u) << log.since_of(reopened);
  }
}

class ConnectionLostKmeans : public testing_support::KmeansTest {};

TEST_F(ConnectionLostKmeans, ARunAfterATerminatedSessionGoesOnAndCancelStillReachesIt) {
  make_groups();
  ASSERT_TRUE(load("puntos").ok);
  terminate(db, pid);

  const Answer run = this->run(3);
  ASSERT_TRUE(run.ok) << run.text;
  EXPECT_NE(run.value().dump().find(R"({"name":"row_count","value":"36"})"), std::string::npos)
      << run.text;

  // The page still knows the connection by the process id database_connect answered: the loading
  // overlay's "Cancelar" sends that one, and it must stop the run on the new session.
  json endless = settings("nClusters", 3);
  endless["nInit"] = 2'147'483'647;
  auto running = app.start("kmeans_main", endless);
  bool started = false;
  for (int i = 0; i < 400 && !started; ++i) {
    started = db.scalar(
                  "SELECT count(*) FROM pg_stat_activity WHERE datname = "
                  "current_database() AND state = 'active' AND query LIKE "
                  "'%clustering.kmeans_py%' AND pid <> pg_backend_pid()") == "1";
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(started) << "the run never started";
  const Answer cancelled =
      app.call("cancel_query", {{"connectionDetails", details_json(db.details())}, {"pid", pid}});
  EXPECT_TRUE(cancelled.ok) << cancelled.text;
  ASSERT_EQ(running.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "the cancel went to the session that had ended";
  const Answer stopped = running.get();
  EXPECT_FALSE(stopped.ok);
  EXPECT_NE(stopped.text.find("canceling statement due to user request"), std::string::npos)
      << stopped.text;
}

// The server of this test's own: stopping the shared one would fail every other test.
TEST(ConnectionLostServer, ARestartIsOvercomeAndAStoppedServerClosesTheConnection) {
  testing_support::OwnServer server;
  testing_support::CommandRunner app;
  const Answer connected =
      app.call("database_connect", {{"connectionDetails", details_json(server.details())}});
  ASSERT_TRUE(connected.ok) << connected.text;

  server.restart();
  const Answer after_restart = app.call("get_schemas");
  ASSERT_TRUE(after_restart.ok) << after_restart.text;
  EXPECT_NE(after_restart.value().dump().find("\"public\""), std::string::npos);

  server.stop();
  const Answer lost = app.call("get_tables", {{"schema", "public"}});
  EXPECT_FALSE(lost.ok);
  EXPECT_EQ(lost.text, kLost);
  // Closed as database_disconnect closes it: the next command finds no connection at all.
  EXPECT_EQ(app.call("test_connection").text, "No hay una conexión Activa");
  EXPECT_FALSE(app.state().manager.connection);
  EXPECT_FALSE(app.state().manager.details);
}

}  // namespace
