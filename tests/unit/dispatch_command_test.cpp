#include "lib/lib.hpp"

#include <gtest/gtest.h>
#include <asio/post.hpp>

#include <future>
#include <memory>
#include <string>

namespace {

// Collects the one answer of a call; a second answer is itself a failure.
struct Answer {
  std::promise<std::string> promise;
  int count = 0;
};

class RecordingReply : public runtime::Reply {
 public:
  explicit RecordingReply(std::shared_ptr<Answer> answer) : answer_(std::move(answer)) {}
  void resolve(std::string json_text) override { finish("value:" + json_text); }
  void reject(std::string message) override { finish("error:" + message); }

 private:
  void finish(std::string text) {
    if (answer_->count++ == 0) answer_->promise.set_value(std::move(text));
  }
  std::shared_ptr<Answer> answer_;
};

class NoEvents : public runtime::EventSink {
 public:
  std::optional<std::string> emit(std::string_view, std::string) override { return {}; }
};

class DispatchCommand : public ::testing::Test {
 protected:
  lib::SharedState state;
  NoEvents events;
  runtime::WorkerPool pool{2};
  lib::CommandContext context{state, events, pool};

  void SetUp() override {
    lib::install_connection_state(state);
    ASSERT_TRUE(state.connection);
  }
  void TearDown() override { pool.join(); }

  std::pair<bool, std::string> call(const std::string& name, nlohmann::json args) {
    auto answer = std::make_shared<Answer>();
    lib::Call c{name, std::move(args), std::make_unique<RecordingReply>(answer)};
    const bool taken = lib::dispatch_command(c, context);
    if (!taken) {
      EXPECT_TRUE(c.reply) << "a refused call must be handed back with its resolver";
      return {false, ""};
    }
    auto future = answer->promise.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return {true, future.get()};
  }
};

TEST_F(DispatchCommand, MatchesNamesByteForByte) {
  for (const char* name :
       {"Get_schemas", "get_schemas ", "get_schema", "GET_SCHEMAS", "", "shell:fs.read"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(call(name, nlohmann::json::object()).first);
  }
}

TEST_F(DispatchCommand, KnowsAllTwentyFiveCommands) {
  const char* names[] = {"database_connect",
                         "database_disconnect",
                         "test_connection",
                         "cancel_query",
                         "get_schemas",
                         "get_tables",
                         "get_columns",
                         "get_table_row_count",
                         "load_table_for_kmeanspy",
                         "kmeans_main",
                         "kmeans_elbow",
                         "kmeans_silhouette",
                         "kmeans_centroids",
                         "kmeans_summary",
                         "kmeans_results",
                         "evaluation_training_table",
                         "evaluation_percentage_split",
                         "evaluation_crossfold_validation",
                         "evaluation_specific_table",
                         "predict_table_values",
                         "get_csv_first_rows",
                         "table_from_file",
                         "cut_table_columns",
                         "divide_table_manual",
                         "get_column_data_distribution"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    // An empty argument object: every command answers once, with a value or a text.
    auto [taken, answer] = call(name, nlohmann::json::object());
    EXPECT_TRUE(taken);
    EXPECT_FALSE(answer.empty());
  }
}

}  // namespace

// cancel_query must start while the command it stops keeps the command thread busy: it runs on
// the thread beside it. Here a task holds the one command thread until cancel_query has answered
// (or gives up after a long while, so a fault fails the test instead of hanging it).
TEST(DispatchBeside, CancelQueryAnswersWhileTheCommandThreadIsBusy) {
  lib::SharedState state;
  lib::install_connection_state(state);
  NoEvents events;
  runtime::WorkerPool pool{1};
  runtime::WorkerPool beside{1};
  lib::CommandContext context{state, events, pool, &beside};

  auto answer = std::make_shared<Answer>();
  std::shared_future<std::string> answered = answer->promise.get_future().share();
  std::promise<bool> busy_saw_answer;
  asio::post(pool, [&] {
    busy_saw_answer.set_value(answered.wait_for(std::chrono::seconds(60)) ==
                              std::future_status::ready);
  });

  lib::Call c{"cancel_query", nlohmann::json::object(), std::make_unique<RecordingReply>(answer)};
  ASSERT_TRUE(lib::dispatch_command(c, context));
  EXPECT_TRUE(busy_saw_answer.get_future().get());
  EXPECT_EQ(answered.get().rfind("error:", 0), 0u) << answered.get();
  pool.join();
  beside.join();
}
