#include "database/mod/command_frame.hpp"
#include "support/command_runner.hpp"
#include "support/direct_commands.hpp"
#include "support/test_database.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using nlohmann::json;
using testing_support::Answer;
using testing_support::details_json;
using namespace std::chrono_literals;

// The window's page dies while its calls wait for the server: the one running is cancelled at the
// server and the ones queued behind it never run, so the page started in its place finds the lock
// free at once.
class PageGone : public ::testing::Test {
 protected:
  testing_support::TestDatabase db;
  testing_support::CommandRunner app;
  std::int32_t pid = 0;

  void SetUp() override {
    db.exec(
        "CREATE TABLE origen AS SELECT g AS x FROM generate_series(1, 10) AS g;"
        "CREATE VIEW endless AS SELECT 1 AS one FROM pg_sleep(60);");
    const Answer a = connect();
    ASSERT_TRUE(a.ok) << a.text;
    pid = a.value().get<std::int32_t>();
  }

  Answer connect() {
    return app.call("database_connect", {{"connectionDetails", details_json(db.details())}});
  }
  std::future<Answer> cut(const char* table) {
    return app.start("cut_table_columns", {{"sourceSchema", "public"},
                                           {"sourceTable", "origen"},
                                           {"newSchema", "public"},
                                           {"newTable", table},
                                           {"overwrite", false},
                                           {"columns", json::array({"x"})}});
  }
  bool table_exists(const char* table) {
    return db.scalar(std::string("SELECT count(*) FROM pg_tables WHERE tablename = '") + table +
                     "'") == "1";
  }
  void wait_until_running(const char* view) {
    for (int i = 0; i < 250; ++i) {
      if (db.scalar("SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND pid = " +
                    std::to_string(pid) + " AND query LIKE '%" + view + "%'") == "1")
        return;
      std::this_thread::sleep_for(20ms);
    }
    FAIL() << "the statement on " << view << " never started";
  }
  // Far less than the 60 seconds of the endless view: an answer within it was not waited out.
  static Answer get(std::future<Answer>& f) {
    if (f.wait_for(30s) != std::future_status::ready) throw std::runtime_error("no answer");
    return f.get();
  }
};

TEST_F(PageGone, TheRunningCallIsCancelledAndTheQueuedOnesNeverRun) {
  auto running = app.start("get_table_row_count", {{"schema", "public"}, {"table", "endless"}});
  wait_until_running("endless");
  auto queued = cut("cortada");
  std::this_thread::sleep_for(100ms);

  app.page_gone();
  const Answer interrupted = get(running), skipped = get(queued);
  EXPECT_FALSE(interrupted.ok);
  EXPECT_NE(interrupted.text.find("canceling statement due to user request"), std::string::npos)
      << interrupted.text;
  EXPECT_FALSE(skipped.ok);
  EXPECT_EQ(skipped.text, database::kPageGone);
  EXPECT_FALSE(table_exists("cortada"));

  // The page started in its place disconnects first of all, then works as any page does.
  const Answer disconnected = app.call("database_disconnect");
  ASSERT_TRUE(disconnected.ok) << disconnected.text;
  ASSERT_TRUE(connect().ok);
  auto after = cut("cortada");
  const Answer again = get(after);
  EXPECT_TRUE(again.ok) << again.text;
  EXPECT_TRUE(table_exists("cortada"));
}

// A command stopped between two of its statements, where a cancel finds nothing to stop: it sends
// no further statement, and its transaction is rolled back whole.
TEST(PageGoneBetweenStatements, TheCommandSendsNothingMoreAndRollsBack) {
  testing_support::TestDatabase db;
  db.exec("CREATE TABLE escrita (n int)");
  testing_support::ConnectedState connected{db};
  bool second_sent = false;
  const std::string failure = testing_support::failure_of(database::in_transaction(
      connected.turn(), database::kCommitFailure,
      [&](database::TransactionScope& tx) -> asio::awaitable<void> {
        co_await database::step("primera: '", tx->query("INSERT INTO escrita VALUES (1)"));
        connected.state.abandon_page();
        co_await database::step("segunda: '", tx->query("INSERT INTO escrita VALUES (2)"));
        second_sent = true;
      }));
  EXPECT_EQ(failure.rfind("segunda: '", 0), 0u) << failure;
  EXPECT_FALSE(second_sent);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM escrita"), "0");
  EXPECT_FALSE(connected.state.manager.connection->in_transaction());
  EXPECT_EQ(
      db.scalar("SELECT state FROM pg_stat_activity WHERE pid = " + std::to_string(connected.pid)),
      "idle");
}

}  // namespace
