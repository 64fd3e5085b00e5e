/*
 * Drives the connection commands through CommandRunner against a test database and checks their
 * answers, both the success values and the exact error texts. The fixture wraps database_connect,
 * whose answer is the new backend's pid. It reads pg_stat_activity through the separate
 * TestDatabase connection to see which backends exist. The tests cover disconnect and
 * test_connection without a connection, a wrong password, a Unix socket host, a silent server,
 * port parsing, password fallbacks, a failed pid read and cancel_query. Some tests revoke execute
 * on server functions from PUBLIC, so only the plain role fails and the superuser connection keeps
 * working.
 */
#include "support/command_runner.hpp"
#include "support/pg_env.hpp"
#include "support/test_database.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

using nlohmann::json;
using testing_support::Answer;
using testing_support::details_json;

// Connect failures begin with this and end with the closing quote, with the server's message
// between them.
constexpr const char* kConnectFailed = "Falló la conexión al servidor de base de datos: '";

bool starts_with(const std::string& text, const std::string& prefix) {
  // rfind from position 0 can only match at the start, so this is a prefix test.
  return text.rfind(prefix, 0) == 0;
}

class ConnectionCommands : public ::testing::Test {
 protected:
  testing_support::TestDatabase db;
  testing_support::CommandRunner app;

  Answer connect(const database::ConnectionDetails& d) {
    return app.call("database_connect", {{"connectionDetails", details_json(d)}});
  }
  std::int32_t connect_ok(const database::ConnectionDetails& d) {
    const Answer a = connect(d);
    EXPECT_TRUE(a.ok) << a.text;
    // On failure the EXPECT records the error and 0 is returned, so later checks on that pid fail
    // instead of reading an empty answer.
    return a.ok ? a.value().get<std::int32_t>() : 0;
  }
  // Whether a server process with this pid is connected to the test database.
  bool backend_alive(std::int32_t pid) {
    // scalar answers text, so a live backend reads as "1"; the datname filter ignores backends of
    // other databases.
    return db.scalar("SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid) +
                     " AND datname = current_database()") == "1";
  }
  bool backend_gone_soon(std::int32_t pid) {
    // Polls up to 100 times 50 ms apart, about five seconds, because a closed backend leaves
    // pg_stat_activity only once it exits.
    for (int i = 0; i < 100; ++i) {
      if (!backend_alive(pid)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

TEST_F(ConnectionCommands, WithoutAConnection) {
  // Disconnect succeeds even with nothing connected, while test_connection reports the missing
  // connection.
  const Answer disconnect = app.call("database_disconnect");
  ASSERT_TRUE(disconnect.ok);
  EXPECT_EQ(disconnect.value(), "Se desconectó de manera exitosa");

  const Answer test = app.call("test_connection");
  EXPECT_FALSE(test.ok);
  EXPECT_EQ(test.text, "No hay una conexión Activa");
}

TEST_F(ConnectionCommands, ConnectAnswersThePidOfTheNewBackendAndTestReadsTheVersion) {
  for (bool superuser : {true, false}) {
    SCOPED_TRACE(superuser ? "superuser" : "plain role with SCRAM");
    // Each pass connects again, first as superuser and then as the plain role, and checks that the
    // answered pid is a live backend.
    const std::int32_t pid = connect_ok(db.details(superuser));
    EXPECT_TRUE(backend_alive(pid));
    const Answer version = app.call("test_connection");
    ASSERT_TRUE(version.ok) << version.text;
    EXPECT_TRUE(starts_with(version.value().get<std::string>(), "PostgreSQL 15")) << version.text;
  }
}

TEST_F(ConnectionCommands, WrongPasswordFailsWithTheClientsTextAndTheOldConnectionServes) {
  const std::int32_t pid = connect_ok(db.details());
  auto wrong = db.details(false);
  wrong.password = "clave-equivocada-123";
  const Answer refused = connect(wrong);
  ASSERT_FALSE(refused.ok);
  EXPECT_TRUE(starts_with(refused.text, kConnectFailed)) << refused.text;
  EXPECT_EQ(refused.text.back(), '\'');
  // The server's own message naming the plain role must be kept inside the text.
  EXPECT_NE(refused.text.find("password authentication failed for user \"" +
                              testing_support::pg_server().user + "\""),
            std::string::npos)
      << refused.text;
  EXPECT_EQ(refused.text.find(wrong.password), std::string::npos) << "no password in any text";

  // The refused connect leaves the earlier connection in place and usable.
  EXPECT_TRUE(app.call("test_connection").ok);
  EXPECT_TRUE(backend_alive(pid)) << "the old connection stays";
}

TEST_F(ConnectionCommands, AHostBeginningWithASlashIsTheSocketDirectory) {
  auto over_socket = db.details();
  // A host that begins with a slash makes libpq use the Unix socket in that directory; such
  // backends show a null client_addr and client_port -1.
  over_socket.host = testing_support::pg_server().socket_dir;
  const std::int32_t pid = connect_ok(over_socket);
  EXPECT_EQ(db.scalar("SELECT client_addr IS NULL AND client_port = -1 FROM pg_stat_activity "
                      "WHERE pid = " +
                      std::to_string(pid)),
            "t");

  auto wrong_port = over_socket;
  wrong_port.port = static_cast<std::uint16_t>(over_socket.port + 1);
  const Answer refused = connect(wrong_port);
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(starts_with(refused.text, kConnectFailed)) << refused.text;
  // Over a socket the port only picks the socket file's name, so the error names .s.PGSQL.
  // followed by the wrong port.
  EXPECT_NE(refused.text.find(".s.PGSQL." + std::to_string(wrong_port.port)), std::string::npos)
      << "the record's port names the socket file: " << refused.text;
}

TEST_F(ConnectionCommands, AServerThatNeverAnswersTimesOutAfterSixSeconds) {
  // Accepts TCP connections (the kernel completes the handshake from the backlog) and never
  // says a word, like a host behind a stalled proxy.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // Leaving sin_port at 0 lets the kernel choose a free port, which getsockname reads back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

  auto silent = db.details();
  silent.host = "127.0.0.1";
  silent.port = ntohs(address.sin_port);
  // A working connection made first, so the timed-out attempt can be shown not to replace it.
  const std::int32_t pid = connect_ok(db.details());

  const auto begin = std::chrono::steady_clock::now();
  const Answer refused = connect(silent);
  const auto waited = std::chrono::steady_clock::now() - begin;
  close(listener);

  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "Tiempo de espera agotado al intentar conectar a la base de datos");
  // 5900 ms leaves 100 ms of slack under the six-second deadline; 20 s bounds how long the attempt
  // may linger.
  EXPECT_GE(waited, std::chrono::milliseconds(5900)) << "the deadline is six seconds";
  EXPECT_LT(waited, std::chrono::seconds(20)) << "and the attempt is abandoned then";
  EXPECT_TRUE(backend_alive(pid));
}

TEST_F(ConnectionCommands, ThePortIsReadAsU16BeforeAnythingConnects) {
  auto d = details_json(db.details());
  // 70000 is above 65535, so argument parsing refuses it with the u16 message before any
  // connection.
  d["port"] = 70000;
  const Answer refused = app.call("database_connect", {{"connectionDetails", d}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text,
            "invalid args `connectionDetails` for command `database_connect`: invalid value: "
            "integer `70000`, expected u16");
  // Each test has a fresh runner, so this shows the refused call connected nothing.
  EXPECT_EQ(app.call("test_connection").text, "No hay una conexión Activa");
}

TEST_F(ConnectionCommands, AnEmptyPasswordIsNotReplacedByTheEnvironmentOrThePasswordFile) {
  const auto& server = testing_support::pg_server();
  const std::string passfile = ::testing::TempDir() + "pgq_passfile";
  {
    std::ofstream out(passfile);
    // One wildcard line that gives the superuser password for any host, port, database and user.
    out << "*:*:*:*:" << server.superpass << "\n";
  }
  // libpq ignores a password file whose permissions are looser than 0600, so without this the file
  // would never be a real fallback.
  chmod(passfile.c_str(), 0600);
  auto empty = db.details();
  empty.password = "";
  for (const char* variable : {"PGPASSWORD", "PGPASSFILE"}) {
    SCOPED_TRACE(variable);
    // Only one variable is set per pass, and it is unset right after the attempt, so each pass
    // tests one fallback and later code sees neither.
    setenv(variable,
           std::string(variable) == "PGPASSWORD" ? server.superpass.c_str() : passfile.c_str(), 1);
    const Answer refused = connect(empty);
    unsetenv(variable);
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(starts_with(refused.text, kConnectFailed)) << refused.text;
    // libpq's message when the server asks for a password the client lacks, showing that neither
    // fallback was used.
    EXPECT_NE(refused.text.find("no password supplied"), std::string::npos) << refused.text;
  }
  std::remove(passfile.c_str());
}

TEST_F(ConnectionCommands, DisconnectDropsTheBackend) {
  const std::int32_t pid = connect_ok(db.details());
  const Answer done = app.call("database_disconnect");
  ASSERT_TRUE(done.ok);
  EXPECT_EQ(done.value(), "Se desconectó de manera exitosa");
  // The backend may outlive the answer briefly, so its exit is polled for.
  EXPECT_TRUE(backend_gone_soon(pid));
  EXPECT_EQ(app.call("test_connection").text, "No hay una conexión Activa");
}

TEST_F(ConnectionCommands, AFailedPidReadDropsTheNewConnectionAndKeepsTheOld) {
  const std::int32_t pid = connect_ok(db.details());
  // Superusers keep the right, so only the plain role's new connection fails to read its pid.
  db.exec("REVOKE EXECUTE ON FUNCTION pg_backend_pid() FROM PUBLIC");
  const Answer refused = connect(db.details(false));
  ASSERT_FALSE(refused.ok);
  EXPECT_TRUE(starts_with(refused.text,
                          "Error obteniendo PID de conexión: ERROR:  permission "
                          "denied for function pg_backend_pid"))
      << refused.text;
  // True once no backend of the plain role remains in this database.
  const std::string plain_backends =
      "SELECT count(*) = 0 FROM pg_stat_activity WHERE datname = current_database() AND "
      "usename = '" +
      testing_support::pg_server().user + "'";
  bool dropped = false;
  // Polled for about five seconds, as a closed backend leaves pg_stat_activity only when it exits.
  for (int i = 0; i < 100 && !dropped; ++i) {
    dropped = db.scalar(plain_backends) == "t";
    if (!dropped) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(dropped) << "the new connection was dropped";
  EXPECT_TRUE(backend_alive(pid));
  EXPECT_TRUE(app.call("test_connection").ok);
}

TEST_F(ConnectionCommands, CancelAnswersNullWithoutLookingAtTheServersAnswer) {
  const std::int32_t pid = connect_ok(db.details());
  // cancel_query connects with these details, as the wrong-password case below shows, and targets
  // the given pid.
  const json args = {{"connectionDetails", details_json(db.details())}, {"pid", pid}};
  const Answer idle = app.call("cancel_query", args);
  ASSERT_TRUE(idle.ok) << idle.text;
  EXPECT_EQ(idle.value(), nullptr);
  EXPECT_TRUE(app.call("test_connection").ok) << "an idle connection is not harmed";

  const Answer no_such =
      app.call("cancel_query", {{"connectionDetails", details_json(db.details())}, {"pid", -12}});
  EXPECT_TRUE(no_such.ok) << "the server's false is not examined";
}

TEST_F(ConnectionCommands, CancelFailuresAnswerTheirOwnTexts) {
  const std::int32_t pid = connect_ok(db.details());
  auto wrong = db.details();
  wrong.password = "otra-clave";
  const Answer refused =
      app.call("cancel_query", {{"connectionDetails", details_json(wrong)}, {"pid", pid}});
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(starts_with(refused.text, kConnectFailed)) << refused.text;

  // Only the plain role loses pg_cancel_backend, so the cancel is refused by the server after
  // connecting.
  db.exec("REVOKE EXECUTE ON FUNCTION pg_cancel_backend(int4) FROM PUBLIC");
  const Answer denied = app.call(
      "cancel_query", {{"connectionDetails", details_json(db.details(false))}, {"pid", pid}});
  EXPECT_FALSE(denied.ok);
  EXPECT_TRUE(starts_with(denied.text,
                          "Error Cancelando la conexión: ERROR:  permission denied "
                          "for function pg_cancel_backend"))
      << denied.text;
  // The refused cancel left the target backend running.
  EXPECT_TRUE(backend_alive(pid));
}

}  // namespace
