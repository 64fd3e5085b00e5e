#include "database/mod/page_calls.hpp"
#include "support/command_runner.hpp"
#include "support/test_database.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using testing_support::Answer;
using testing_support::details_json;
using namespace std::chrono_literals;

// Long statements through real commands: counting the rows of a view that sleeps holds the
// lock for as long as the sleep lasts. The timed views note in `ran` when the server starts
// them, so the order in which commands ran is read from the server rather than from the order
// of their answers: a command releases the lock as its coroutine ends, and the next one may
// answer on another worker before the first answer has been posted.
class ConnectionLock : public ::testing::Test {
 protected:
  testing_support::TestDatabase db;
  testing_support::CommandRunner app;
  std::int32_t pid = 0;

  void SetUp() override {
    db.exec(
        "CREATE TABLE ran (n serial, label text);"
        "CREATE FUNCTION run_for(label text, seconds float8) RETURNS int LANGUAGE plpgsql AS "
        "$$ BEGIN INSERT INTO public.ran (label) VALUES (label); PERFORM pg_sleep(seconds); "
        "RETURN 1; END $$;"
        "CREATE VIEW slow AS SELECT run_for('slow', 1.5) AS one;"
        "CREATE VIEW shorter AS SELECT run_for('shorter', 0.3) AS one;"
        "CREATE VIEW quick AS SELECT run_for('quick', 0) AS one;"
        "CREATE VIEW endless AS SELECT 1 AS one FROM pg_sleep(60);");
    const Answer a =
        app.call("database_connect", {{"connectionDetails", details_json(db.details())}});
    ASSERT_TRUE(a.ok) << a.text;
    pid = a.value().get<std::int32_t>();
  }

  std::future<Answer> count_rows(const char* view) {
    return app.start("get_table_row_count", {{"schema", "public"}, {"table", view}});
  }
  // Waits until the server runs a statement that mentions the view on our connection.
  void wait_until_running(const char* view) {
    for (int i = 0; i < 200; ++i) {
      if (db.scalar("SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND pid = " +
                    std::to_string(pid) + " AND query LIKE '%" + view + "%'") == "1")
        return;
      std::this_thread::sleep_for(20ms);
    }
    FAIL() << "the statement on " << view << " never started";
  }
  int app_backends() {
    return std::stoi(db.scalar(
        "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND pid <> "
        "pg_backend_pid() AND backend_type = 'client backend'"));
  }
  static Answer get(std::future<Answer>& f) {
    if (f.wait_for(60s) != std::future_status::ready) throw std::runtime_error("no answer");
    return f.get();
  }
};

TEST_F(ConnectionLock, CommandsQueuedBehindALongStatementRunInRequestOrder) {
  auto first = count_rows("slow");
  wait_until_running("slow");
  // The third waiter would run before the second if the lock did not hand over in request
  // order.
  auto second = count_rows("shorter");
  std::this_thread::sleep_for(200ms);
  auto third = count_rows("quick");

  const Answer a = get(first), b = get(second), c = get(third);
  ASSERT_TRUE(a.ok && b.ok && c.ok) << a.text << b.text << c.text;
  EXPECT_LT(a.order, b.order) << "the second waiter ran while the first statement held the lock";
  EXPECT_EQ(db.scalar("SELECT string_agg(label, ',' ORDER BY n) FROM ran"), "slow,shorter,quick");
}

TEST_F(ConnectionLock, ConnectDuringALongStatementSwapsOnlyAfterItEnds) {
  auto running = count_rows("slow");
  wait_until_running("slow");
  auto reconnect =
      app.start("database_connect", {{"connectionDetails", details_json(db.details())}});

  // The new connection is opened at once, beside the running statement.
  bool opened_at_once = false;
  for (int i = 0; i < 100 && !opened_at_once; ++i) {
    opened_at_once = app_backends() == 2;
    if (!opened_at_once) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(opened_at_once);
  EXPECT_EQ(reconnect.wait_for(0s), std::future_status::timeout)
      << "no swap while the statement runs";

  const Answer counted = get(running), swapped = get(reconnect);
  ASSERT_TRUE(counted.ok) << counted.text;
  EXPECT_EQ(counted.value(), 1) << "the running command finished on the old connection";
  ASSERT_TRUE(swapped.ok) << swapped.text;
  // The order in which the two answers arrive is not compared: the count releases the lock as
  // its coroutine ends, and the swap may then answer on another worker before the count's own
  // answer has been posted. That the swap waited is shown above, while the statement ran.
  const std::int32_t new_pid = swapped.value().get<std::int32_t>();
  EXPECT_NE(new_pid, pid);

  // The old connection is dropped; the new one serves.
  bool old_gone = false;
  for (int i = 0; i < 100 && !old_gone; ++i) {
    old_gone = db.scalar("SELECT count(*) FROM pg_stat_activity WHERE pid = " +
                         std::to_string(pid)) == "0";
    if (!old_gone) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(old_gone);
  EXPECT_TRUE(app.call("test_connection").ok);
}

// The window's page dies while its calls wait for the server: the one running is cancelled at
// the server and the ones queued behind it never run, so the page started in its place finds the
// lock free at once. That page disconnects first of all, and then works as any page does.
TEST_F(ConnectionLock, APageThatGoesHasItsRunningCallCancelledAndItsQueuedOnesDropped) {
  auto running = count_rows("endless");
  wait_until_running("endless");
  auto queued = count_rows("quick");
  std::this_thread::sleep_for(100ms);

  app.page_gone();
  // Had nothing cancelled it, the count would have succeeded after its 60 seconds.
  const Answer interrupted = get(running), dropped = get(queued);
  EXPECT_EQ(interrupted.text,
            "Falló al tratar de contar las filas: 'ERROR:  canceling statement due to user "
            "request'");
  EXPECT_FALSE(dropped.ok);
  EXPECT_EQ(dropped.text, database::kPageGone);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM ran WHERE label = 'quick'"), "0");

  ASSERT_TRUE(app.call("database_disconnect").ok);
  ASSERT_TRUE(app.call("database_connect", {{"connectionDetails", details_json(db.details())}}).ok);
  auto again = count_rows("quick");
  const Answer counted = get(again);
  EXPECT_TRUE(counted.ok) << counted.text;
  EXPECT_EQ(db.scalar("SELECT count(*) FROM ran WHERE label = 'quick'"), "1");
}

TEST_F(ConnectionLock, CancelInterruptsTheRunningCommandAndTheNextOneRuns) {
  auto running = count_rows("endless");
  wait_until_running("endless");
  auto waiting = app.start("get_tables", {{"schema", "public"}});
  std::this_thread::sleep_for(100ms);

  // cancel_query does not queue for the lock the other two are using.
  const Answer cancel =
      app.call("cancel_query", {{"connectionDetails", details_json(db.details())}, {"pid", pid}});
  ASSERT_TRUE(cancel.ok) << cancel.text;
  EXPECT_EQ(cancel.value(), nullptr);

  // Had the cancel queued behind the endless count, it would have answered only after the
  // count's 60 seconds, and the count would have succeeded.
  const Answer interrupted = get(running), next = get(waiting);
  ASSERT_FALSE(interrupted.ok);
  EXPECT_EQ(interrupted.text,
            "Falló al tratar de contar las filas: 'ERROR:  canceling statement due to user "
            "request'");
  ASSERT_TRUE(next.ok) << next.text;
  EXPECT_EQ(next.value(), json::array({"ran"})) << "views are not base tables";
  EXPECT_TRUE(app.call("test_connection").ok) << "the connection stays usable";
}

TEST_F(ConnectionLock, CommandsPostedBackToBackTakeTheLockInTheOrderPosted) {
  std::string views;
  for (int i = 1; i <= 8; ++i)
    views += "CREATE VIEW q" + std::to_string(i) + " AS SELECT run_for('q" + std::to_string(i) +
             "', 0) AS one;";
  db.exec(views);
  auto first = count_rows("slow");
  wait_until_running("slow");
  // Posted with nothing between them, as a page posts calls it does not await one by one: each
  // starts on whichever worker is free, and a later one may reach the lock first.
  std::vector<std::future<Answer>> queued;
  for (int i = 1; i <= 8; ++i) queued.push_back(count_rows(("q" + std::to_string(i)).c_str()));

  ASSERT_TRUE(get(first).ok);
  for (auto& answer : queued) ASSERT_TRUE(get(answer).ok);
  EXPECT_EQ(db.scalar("SELECT string_agg(label, ',' ORDER BY n) FROM ran"),
            "slow,q1,q2,q3,q4,q5,q6,q7,q8");
}

TEST_F(ConnectionLock, ACallRefusedForItsArgumentsGivesUpItsPlaceInTheQueue) {
  auto running = count_rows("slow");
  wait_until_running("slow");
  auto refused = app.start("get_tables", json::object());
  auto after = count_rows("quick");

  const Answer r = get(refused);
  ASSERT_FALSE(r.ok);
  EXPECT_NE(r.text.find("schema"), std::string::npos) << r.text;
  EXPECT_EQ(running.wait_for(0s), std::future_status::timeout)
      << "the refusal answered at once, without waiting for the lock";
  // Had the refused call kept its place, the count behind it would never get the lock.
  ASSERT_TRUE(get(running).ok);
  ASSERT_TRUE(get(after).ok);
  EXPECT_EQ(db.scalar("SELECT string_agg(label, ',' ORDER BY n) FROM ran"), "slow,quick");
}

}  // namespace
