/*
 * Checks what the tree commands send to the window and to the server. Through the application it
 * checks the exact progress texts of each successful command, that with no connection nothing is
 * sent and no session is opened, and that bad arguments are refused before any statement is
 * prepared. TreeDirect calls the command coroutines directly on a ConnectionState of its own. Its
 * RefusingSink refuses every event after a set number, which shows that a refused progress text
 * stops the command before the statement it announces and rolls back. A non-finite confidence
 * factor stops a C4.5 command before anything is sent.
 */
#include "database/mod/connection_state.hpp"
#include "database/tree/commands.hpp"
#include "runtime/command_error.hpp"
#include "runtime/event_sink.hpp"
#include "support/async_run.hpp"
#include "support/tree_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using testing_support::Answer;
using namespace testing_support::tree_progress;

// One command with the exact progress texts it must send, in order.
struct ProgressCase {
  const char* label;
  const char* command;
  json args;
  std::vector<std::string> progress;
};

using TreeProgress = testing_support::TreeTest;

// Splitting comes between clearing and the tree. Cross validation sends one text of its own in
// place of the tree and evaluation texts. Prediction sends the tree-texts and predicting texts in
// place of evaluating and generating.
TEST_F(TreeProgress, EachSuccessfulCommandSendsItsTextsInOrder) {
  const json iris = TreeTest::settings("C4.5", "iris", "clase", "public");
  const json weather = TreeTest::settings("ID3", "weather", "play", "public");
  const json on_weather = {{"evaluationTable", "weather"}, {"evaluationSchema", "public"}};
  const std::vector<ProgressCase> cases = {
      {"training table",
       "evaluation_training_table",
       iris,
       {kClearing, kJ48, kEvaluating, kGenerating, kReading}},
      {"specific table, ID3",
       "evaluation_specific_table",
       with(weather, on_weather),
       {kClearing, kId3, kEvaluating, kGenerating, kReading}},
      {"percentage split",
       "evaluation_percentage_split",
       with(iris, {{"percentage", 70}}),
       {kClearing, kSplitting, kJ48, kEvaluating, kGenerating, kReading}},
      {"cross validation, C4.5",
       "evaluation_crossfold_validation",
       with(iris, {{"foldNumber", 10}}),
       {kClearing, "Evaluando Arbol C4.5 con Crossfold Validation...", kGenerating, kReading}},
      {"cross validation names the algorithm as received",
       "evaluation_crossfold_validation",
       with(TreeTest::settings("id3", "weather", "play", "public", 1, 0.5), {{"foldNumber", 2}}),
       {kClearing, "Evaluando Arbol id3 con Crossfold Validation...", kGenerating, kReading}},
      {"prediction, ID3",
       "predict_table_values",
       with(weather, with(on_weather, {{"instancesAmount", 3}})),
       {kClearing, kId3, kTreeTexts, kPredicting, kReading}},
  };
  for (const ProgressCase& c : cases) {
    SCOPED_TRACE(c.label);
    app.clear_progress();
    const Answer answer = app.call(c.command, c.args);
    EXPECT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(app.progress(), c.progress);
  }
}

TEST_F(TreeProgress, WithoutAConnectionNothingIsSentAndNoProgress) {
  const json weather = TreeTest::settings("C4.5", "weather", "play", "public");
  const json other = {{"evaluationTable", "weather"}, {"evaluationSchema", "public"}};
  const std::vector<ProgressCase> cases = {
      {"training", "evaluation_training_table", weather, {}},
      {"split", "evaluation_percentage_split", with(weather, {{"percentage", 70}}), {}},
      {"cross", "evaluation_crossfold_validation", with(weather, {{"foldNumber", 2}}), {}},
      {"specific", "evaluation_specific_table", with(weather, other), {}},
      {"predict", "predict_table_values", with(weather, with(other, {{"instancesAmount", 1}})), {}},
  };
  ASSERT_TRUE(app.call("database_disconnect").ok);
  // The server ends the closed connection's process on its own time; on a busy machine it may
  // still be listed for a moment, and only a process that came after it counts below.
  const std::string closed_one_listed =
      "SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid);
  // Waits up to 200 × 50 ms = 10 s for the closed session's process to leave pg_stat_activity, so
  // the final count sees only sessions the commands might open.
  for (int i = 0; i < 200 && db.scalar(closed_one_listed) != "0"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(db.scalar(closed_one_listed), "0") << "the closed connection's process never ended";
  app.clear_progress();
  for (const ProgressCase& c : cases) {
    SCOPED_TRACE(c.label);
    const Answer answer = app.call(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "No hay una conexión Activa");
    EXPECT_EQ(app.progress(), c.progress);
  }
  // No session but this query's own is left on the database, so none of the five commands opened a
  // connection.
  EXPECT_EQ(db.scalar("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                      "AND pid <> pg_backend_pid()"),
            "0");
}

// The C4.5 parameters are read whatever the algorithm, in the table order, before the lock.
TEST_F(TreeProgress, TheReaderRefusesMissingParametersEvenForId3) {
  // ID3 does not use the C4.5 parameters, yet a missing one is still refused; a null percentage
  // fails as a type error rather than a missing key.
  json no_objects = TreeTest::settings("ID3", "weather", "play", "public");
  no_objects.erase("minimalObjects");
  json no_factor = TreeTest::settings("ID3", "weather", "play", "public");
  no_factor.erase("confidenceFactor");
  json null_percentage =
      with(TreeTest::settings("C4.5", "iris", "clase", "public"), {{"percentage", nullptr}});
  struct Refusal {
    const char* command;
    json args;
    std::string text;
  };
  const std::vector<Refusal> cases = {
      {"evaluation_training_table", no_objects,
       "invalid args `minimalObjects` for command `evaluation_training_table`: command "
       "evaluation_training_table missing required key minimalObjects"},
      {"evaluation_crossfold_validation", with(no_factor, {{"foldNumber", 2}}),
       "invalid args `confidenceFactor` for command `evaluation_crossfold_validation`: command "
       "evaluation_crossfold_validation missing required key confidenceFactor"},
      {"evaluation_percentage_split", null_percentage,
       "invalid args `percentage` for command `evaluation_percentage_split`: invalid type: null, "
       "expected i64"},
      {"predict_table_values",
       with(TreeTest::settings("C4.5", "iris", "clase", "public"),
            {{"evaluationSchema", "public"}, {"instancesAmount", 5}}),
       "invalid args `evaluationTable` for command `predict_table_values`: command "
       "predict_table_values missing required key evaluationTable"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.command);
    app.clear_progress();
    const Answer answer = app.call(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, c.text);
    EXPECT_TRUE(app.progress().empty());
  }
  // Nothing was prepared, so every refusal happened before any statement.
  EXPECT_TRUE(prepared_statements().empty());
}

// An application handle that accepts a number of events and refuses the next one.
class RefusingSink : public runtime::EventSink {
 public:
  explicit RefusingSink(std::size_t accepted) : accepted_(accepted) {}
  // Once accepted_ messages are kept, every further event is refused with the text and nothing is
  // stored; an accepted payload must be JSON with a message string, and that text is kept.
  std::optional<std::string> emit(std::string_view, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    if (messages_.size() == accepted_) return "la ventana no acepta el evento";
    messages_.push_back(json::parse(payload_json).at("message").get<std::string>());
    return std::nullopt;
  }
  // Returns a copy taken under the lock.
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  // Mutable so that the const messages() can lock it; it guards messages_ between emit() and
  // messages().
  mutable std::mutex mutex_;
  std::size_t accepted_;
  std::vector<std::string> messages_;
};

class TreeDirect : public testing_support::TreeTest {
 protected:
  // Runs one command function on a connection state of its own; answers the error text, or
  // "ok:" and the report.
  std::string run(runtime::EventSink& sink,
                  const std::function<asio::awaitable<std::string>(database::ConnectionState&,
                                                                   runtime::EventSink&)>& command) {
    // Only CommandError becomes an answer text; any other exception propagates and fails the test.
    try {
      return "ok:" + testing_support::run_async(command(state, sink));
    } catch (const runtime::CommandError& e) {
      return e.what();
    }
  }
  std::vector<std::string> statements_sent() {
    // pg_prepared_statements lists only the session it is queried on, here the command's own
    // connection, oldest first.
    const pg::Result result = testing_support::run_async(state.manager.connection->query(
        "SELECT statement FROM pg_prepared_statements ORDER BY prepare_time", {}, pg::Cache::none));
    std::vector<std::string> out;
    for (const pg::Row& row : result.rows()) out.push_back(row.text("statement"));
    return out;
  }
  // A new connection has prepared nothing, so each case counts statements from zero.
  void fresh_connection() { state.manager.connection = db.connect(); }

  database::ConnectionState state;
};

// Same order as settings(): algorithm, table, class attribute, schema, then the two numeric
// parameters with the confidence factor last.
database::tree::TreeSettings weather_c45() {
  return {"C4.5", "weather", "play", "public", 2, 0.25};
}

// A refused event ends the command with the sender's text before the statement it announces;
// the transaction is rolled back, so the previous report stays.
TEST_F(TreeDirect, ARefusedProgressTextStopsBeforeItsStatementAndRollsBack) {
  // A non-empty iris report must already be stored, so a rollback can be told apart from a cleared
  // table.
  ASSERT_TRUE(
      app.call("evaluation_training_table", settings("C4.5", "iris", "clase", "public")).ok);
  const std::string previous = stored_report();
  ASSERT_FALSE(previous.empty());

  auto training = [](database::ConnectionState& s, runtime::EventSink& sink) {
    return database::tree::evaluation_training_table(database::ConnectionTurn(s), sink,
                                                     weather_c45());
  };
  auto predict = [](database::ConnectionState& s, runtime::EventSink& sink) {
    return database::tree::predict_table_values(database::ConnectionTurn(s), sink, weather_c45(),
                                                {"weather", "public"}, 2);
  };
  struct Case {
    const char* label;
    std::function<asio::awaitable<std::string>(database::ConnectionState&, runtime::EventSink&)>
        command;
    std::size_t accepted;
    std::size_t statements;  // how many statements were sent before the refusal
  };
  // Training sends one statement after each accepted text, so accepted and statements match.
  // Prediction's tree-texts step sends two statements under one text: with 3 accepted (clearing,
  // tree, tree texts), the fourth text, predicting, is refused after 1 + 1 + 2 = 4 statements.
  const std::vector<Case> cases = {
      {"clearing", training, 0, 0},  {"tree", training, 1, 1},    {"evaluation", training, 2, 2},
      {"report", training, 3, 3},    {"reading", training, 4, 4}, {"tree texts", predict, 2, 2},
      {"prediction", predict, 3, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fresh_connection();
    RefusingSink sink(c.accepted);
    // The sink's refusal text comes back after the sender's prefix.
    EXPECT_EQ(run(sink, c.command), "Error al enviar evento: la ventana no acepta el evento");
    EXPECT_EQ(sink.messages().size(), c.accepted);
    EXPECT_EQ(statements_sent().size(), c.statements);
    EXPECT_FALSE(state.manager.connection->in_transaction());
    EXPECT_EQ(stored_report(), previous);
  }
}

// No JSON number is NaN or infinite, but the command functions take any double: such a factor
// has no numeral, so a C4.5 command refuses it before sending anything; ID3 never writes it.
TEST_F(TreeDirect, ANonFiniteConfidenceFactorIsRefusedBeforeAnythingIsSent) {
  // Each value fails the C4.5 call with no event and no statement. The same sink, still empty,
  // then serves an ID3 call with that factor, which succeeds.
  for (double factor :
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(factor);
    fresh_connection();
    RefusingSink sink(100);
    EXPECT_EQ(run(sink,
                  [factor](database::ConnectionState& s, runtime::EventSink& e) {
                    return database::tree::evaluation_crossfold_validation(
                        database::ConnectionTurn(s), e,
                        {"C4.5", "weather", "play", "public", 2, factor}, 2);
                  }),
              "El factor de confianza debe ser un número finito");
    EXPECT_TRUE(sink.messages().empty());
    EXPECT_TRUE(statements_sent().empty());

    const std::string id3 =
        run(sink, [factor](database::ConnectionState& s, runtime::EventSink& e) {
          return database::tree::evaluation_training_table(
              database::ConnectionTurn(s), e, {"ID3", "weather", "play", "public", 2, factor});
        });
    EXPECT_EQ(id3.rfind("ok:", 0), 0u) << id3;
  }
}

}  // namespace
