#include "support/kmeans_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace {

using nlohmann::json;
using testing_support::Answer;
using testing_support::KmeansTest;

// Far beyond the time a stopped run needs to answer, far below the days an endless one takes.
constexpr auto kDeadline = std::chrono::seconds(60);

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct Endless {
  const char* command;
  const char* count_key;
  const char* function;  // the database function its long statement calls
  const char* prefix;    // the text of that statement's failure
};

constexpr Endless kEndless[] = {
    {"kmeans_main", "nClusters", "kmeans_py", "Error tratando de ejecutar K-means: '"},
    {"kmeans_elbow", "maxClusters", "elbow_py",
     "Error tratando de de obtener valores para graficar el codo: '"},
    {"kmeans_silhouette", "maxClusters", "silhouette_py",
     "Error tratando de de obtener los coeficientes: '"},
};

// The real database functions, run with the largest nInit the page can send: on its own such a
// run goes on for days, so only a working interrupt can end it in time.
class ClusteringInterrupt : public KmeansTest {
 protected:
  void SetUp() override {
    KmeansTest::SetUp();
    if (HasFatalFailure()) return;
    make_groups();
    ASSERT_TRUE(load("puntos").ok);
  }

  static json endless(const Endless& e) {
    json args = settings(e.count_key, 3);
    args["nInit"] = 2'147'483'647;
    return args;
  }

  // Waits until the commands' server process has been running the function for a while, so
  // that the signal lands inside the fits, well past the read of the work table.
  bool running(const Endless& e, std::int32_t backend) {
    const std::string query =
        "SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(backend) +
        " AND state = 'active' AND query LIKE '%clustering." + e.function + "%'";
    for (int i = 0; i < 1200; ++i) {
      if (db.scalar(query) == "1") {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  bool backend_gone(std::int32_t backend) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      if (db.scalar("SELECT count(*) FROM pg_stat_activity WHERE pid = " +
                    std::to_string(backend)) == "0")
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

TEST_F(ClusteringInterrupt, ACancelEndsARunThatWouldNeverEndAndTheNextCommandWorks) {
  for (const Endless& e : kEndless) {
    SCOPED_TRACE(e.command);
    auto answer = app.start(e.command, endless(e));
    ASSERT_TRUE(running(e, pid)) << "the statement never started";
    const Answer cancelled = app.call(
        "cancel_query",
        {{"connectionDetails", testing_support::details_json(db.details())}, {"pid", pid}});
    EXPECT_TRUE(cancelled.ok) << cancelled.text;
    ASSERT_EQ(answer.wait_for(kDeadline), std::future_status::ready) << "the cancel was ignored";
    const Answer a = answer.get();
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(starts_with(a.text, e.prefix)) << a.text;
    EXPECT_TRUE(contains(a.text, "canceling statement due to user request")) << a.text;

    EXPECT_TRUE(lock_is_free());
    const Answer next = app.call(e.command, settings(e.count_key, 3));
    EXPECT_TRUE(next.ok) << next.text;
  }
}

TEST_F(ClusteringInterrupt, TerminatingTheServerProcessEndsARunThatWouldNeverEnd) {
  for (const Endless& e : kEndless) {
    SCOPED_TRACE(e.command);
    auto answer = app.start(e.command, endless(e));
    ASSERT_TRUE(running(e, pid)) << "the statement never started";
    db.exec("SELECT pg_terminate_backend(" + std::to_string(pid) + ")");
    ASSERT_EQ(answer.wait_for(kDeadline), std::future_status::ready)
        << "the termination was ignored";
    const Answer a = answer.get();
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(starts_with(a.text, e.prefix)) << a.text;
    EXPECT_TRUE(backend_gone(pid)) << "the server process still runs";

    // The lock is free, and the next command opens the connection again from its record: the
    // interrupted run is not replayed on it, it ended with its own text above.
    auto test = app.start("test_connection");
    ASSERT_EQ(test.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const Answer tested = test.get();
    EXPECT_TRUE(tested.ok) << tested.text;
    EXPECT_EQ(db.scalar(std::string("SELECT count(*) FROM pg_stat_activity WHERE datname = "
                                    "current_database() AND state = 'active' AND query LIKE '%") +
                        e.function + "%' AND pid <> pg_backend_pid()"),
              "0");
    const Answer connected = app.call(
        "database_connect", {{"connectionDetails", testing_support::details_json(db.details())}});
    ASSERT_TRUE(connected.ok) << connected.text;
    pid = connected.value().get<std::int32_t>();
    const Answer next = app.call(e.command, settings(e.count_key, 3));
    EXPECT_TRUE(next.ok) << next.text;
  }
}

}  // namespace
