#include "support/tree_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace {

using nlohmann::json;
using testing_support::Answer;

using TreeCancel = testing_support::TreeTest;

// The user cancels from the loading overlay while cross_validation runs on a large table: the
// statement fails with the server's cancellation message inside the step's own text, and the
// command rolls back.
TEST_F(TreeCancel, CancellingCrossValidationAnswersTheStepsTextAndCommitsNothing) {
  // A linear boundary with 10 % noise: thousands of cuts, so ten folds take far longer than the
  // time it takes to cancel them.
  db.exec(
      "SELECT setseed(0.5); CREATE TABLE public.grande AS SELECT a, b, c, CASE WHEN random() < "
      "0.1 THEN 'z' WHEN a + 0.5 * b - 0.8 * c > 0.35 THEN 'x' ELSE 'y' END AS k FROM (SELECT "
      "random() AS a, random() AS b, random() AS c FROM generate_series(1, 200000)) s;");
  ASSERT_TRUE(
      app.call("evaluation_training_table", settings("ID3", "weather", "play", "public")).ok);
  const std::string previous = stored_report();
  const std::string models = db.scalar("SELECT count(*) FROM algoritmos_arbol.modelos");

  app.clear_progress();
  std::future<Answer> running =
      app.start("evaluation_crossfold_validation",
                with(settings("C4.5", "grande", "k", "public", 1, 0.25), {{"foldNumber", 10}}));
  const std::string busy =
      "SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid) +
      " AND state = 'active' AND query LIKE '%cross_validation(%'";
  bool started = false;
  for (int i = 0; i < 600 && !started; ++i) {
    started = db.scalar(busy) == "1";
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(started) << "cross_validation never ran";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  const Answer cancelled =
      app.call("cancel_query",
               {{"connectionDetails", testing_support::details_json(db.details())}, {"pid", pid}});
  ASSERT_TRUE(cancelled.ok) << cancelled.text;
  ASSERT_EQ(running.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const Answer answer = running.get();
  EXPECT_FALSE(answer.ok);
  // The functions run in PL/Python, which passes the server's message on with its own prefix.
  EXPECT_EQ(answer.text.rfind(
                "Fallo al tratar de evaluar el arbol c45 con Crossfold Validation: 'ERROR:  ", 0),
            0u)
      << answer.text;
  EXPECT_NE(answer.text.find("canceling statement due to user request"), std::string::npos)
      << answer.text;
  EXPECT_EQ(answer.text.back(), '\'');
  EXPECT_EQ(app.progress(),
            (std::vector<std::string>{"Eliminando texto de ejecución anterior...",
                                      "Evaluando Arbol C4.5 con Crossfold Validation..."}));

  EXPECT_EQ(stored_report(), previous);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM algoritmos_arbol.modelos"), models);
  // The connection serves the next command at once.
  const Answer next =
      app.call("evaluation_training_table", settings("ID3", "weather", "play", "public"));
  ASSERT_TRUE(next.ok) << next.text;
  EXPECT_EQ(next.value(), previous);
}

}  // namespace
