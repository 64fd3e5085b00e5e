#include "lib/lib.hpp"
#include "support/no_events.hpp"
#include "support/recording_reply.hpp"

#include <gtest/gtest.h>
#include <asio/post.hpp>

#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using testing_support::Answer;

using testing_support::NoEvents;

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

  // The call's one answer; none when the dispatcher refused the name.
  std::optional<Answer> call(const std::string& name, json args) {
    testing_support::RecordedReply recorded = testing_support::recorded_reply();
    lib::Call c{name, std::move(args), std::move(recorded.reply)};
    if (!lib::dispatch_command(c, context)) {
      EXPECT_TRUE(c.reply) << "a refused call must be handed back with its resolver";
      return std::nullopt;
    }
    auto future = recorded.slot->future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return future.get();
  }
};

TEST_F(DispatchCommand, MatchesNamesByteForByte) {
  for (const char* name :
       {"Get_schemas", "get_schemas ", "get_schema", "GET_SCHEMAS", "", "shell:fs.read"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(call(name, json::object()));
  }
}

// A value each argument kind accepts, by key. The record names a socket directory that does not
// exist, so a command that connects fails at once without reaching any server, and the path
// names no file.
json accepted_value(const std::string& key) {
  if (key == "connectionDetails")
    return {{"name", "n"}, {"host", "/pgq-no-such-socket-directory"},
            {"port", 1},   {"database", "d"},
            {"user", "u"}, {"password", "p"}};
  if (key == "filePath") return "/pgq-no-such-directory/datos.csv";
  if (key == "encoding") return "Utf8";
  if (key == "headers") return json::array({{{"name", "a"}, {"datatype", "TEXT"}}});
  if (key == "columns") return json::array({"a"});
  if (key == "overwrite") return false;
  if (key == "tolerance" || key == "confidenceFactor") return 0.25;
  for (const char* number :
       {"pid", "nClusters", "maxClusters", "nInit", "maxIter", "randomSeed", "offset",
        "minimalObjects", "percentage", "foldNumber", "instancesAmount"})
    if (key == number) return 2;
  if (key == "delimiter") return ",";
  if (key == "quote") return "\"";
  return "x";  // names and the other texts
}

struct KnownCommand {
  const char* name;
  std::vector<std::string> keys;  // in reading order
  std::string answer;             // with every key given: the whole text, or its beginning
  bool answer_is_prefix = false;
};

const std::vector<std::string> kKmeansKeys = {"initMethod", "nInit",     "algorithm",
                                              "maxIter",    "tolerance", "randomSeed"};

std::vector<std::string> with(std::vector<std::string> keys, const std::vector<std::string>& more) {
  keys.insert(keys.end(), more.begin(), more.end());
  return keys;
}

const std::vector<std::string> kTreeKeys = {"algorithm", "table",          "atribute",
                                            "schema",    "minimalObjects", "confidenceFactor"};

constexpr const char* kNoConnection = "error:No hay una conexión Activa";
constexpr const char* kConnectFailed = "error:Falló la conexión al servidor de base de datos: '";

// The 25 commands, each with its keys in the order it reads them, and what it answers once all
// are given while no connection is open.
const std::vector<KnownCommand>& known_commands() {
  static const std::vector<KnownCommand> commands = {
      {"database_connect", {"connectionDetails"}, kConnectFailed, true},
      {"database_disconnect", {}, "value:\"Se desconectó de manera exitosa\""},
      {"test_connection", {}, kNoConnection},
      {"cancel_query", {"connectionDetails", "pid"}, kConnectFailed, true},
      {"get_schemas", {}, kNoConnection},
      {"get_tables", {"schema"}, kNoConnection},
      {"get_columns", {"schema", "table"}, kNoConnection},
      {"get_table_row_count", {"schema", "table"}, kNoConnection},
      {"load_table_for_kmeanspy", {"table", "schema"}, kNoConnection},
      {"kmeans_main", with({"nClusters"}, kKmeansKeys), kNoConnection},
      {"kmeans_elbow", with({"maxClusters"}, kKmeansKeys), kNoConnection},
      {"kmeans_silhouette", with({"maxClusters"}, kKmeansKeys), kNoConnection},
      {"kmeans_centroids", {}, kNoConnection},
      {"kmeans_summary", {}, kNoConnection},
      {"kmeans_results", {"offset"}, kNoConnection},
      {"evaluation_training_table", kTreeKeys, kNoConnection},
      {"evaluation_percentage_split", with(kTreeKeys, {"percentage"}), kNoConnection},
      {"evaluation_crossfold_validation", with(kTreeKeys, {"foldNumber"}), kNoConnection},
      {"evaluation_specific_table", with(kTreeKeys, {"evaluationTable", "evaluationSchema"}),
       kNoConnection},
      {"predict_table_values",
       with(kTreeKeys, {"evaluationTable", "evaluationSchema", "instancesAmount"}), kNoConnection},
      {"get_csv_first_rows",
       {"filePath", "delimiter", "quote", "encoding"},
       "error:Error leyendo el archivo: 'No such file or directory'"},
      {"table_from_file",
       {"filePath", "delimiter", "quote", "encoding", "nullString", "table", "schema", "headers"},
       "error:Error copiando el archivo a la carpeta temporal: No such file or directory"},
      {"cut_table_columns",
       {"sourceSchema", "sourceTable", "newSchema", "newTable", "overwrite", "columns"},
       kNoConnection},
      {"divide_table_manual",
       {"sourceSchema", "sourceTable", "trainingSchema", "trainingTable", "testSchema", "testTable",
        "overwrite", "percentage"},
       kNoConnection},
      {"get_column_data_distribution", {"schema", "table", "column"}, kNoConnection},
  };
  return commands;
}

std::string text_of(const Answer& answer) {
  return (answer.ok ? "value:" : "error:") + answer.text;
}

// Each command is found, and answers as its own: given its keys one at a time, it names the first
// one still missing, and with all of them it goes as far as a back end without a connection lets
// it. A name wired to another command's body, or a key read out of order, answers otherwise.
TEST_F(DispatchCommand, EveryCommandIsFoundAndReadsItsOwnKeysInOrder) {
  ASSERT_EQ(known_commands().size(), 25u);
  for (const KnownCommand& command : known_commands()) {
    SCOPED_TRACE(command.name);
    json args = json::object();
    for (const std::string& key : command.keys) {
      SCOPED_TRACE("missing " + key);
      const std::optional<Answer> answer = call(command.name, args);
      ASSERT_TRUE(answer) << "a known command was not found";
      EXPECT_EQ(text_of(*answer), "error:invalid args `" + key + "` for command `" + command.name +
                                      "`: command " + command.name + " missing required key " +
                                      key);
      args[key] = accepted_value(key);
    }
    const std::optional<Answer> answer = call(command.name, args);
    ASSERT_TRUE(answer) << "a known command was not found";
    if (command.answer_is_prefix)
      EXPECT_EQ(text_of(*answer).rfind(command.answer, 0), 0u) << text_of(*answer);
    else
      EXPECT_EQ(text_of(*answer), command.answer);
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

  testing_support::RecordedReply recorded = testing_support::recorded_reply();
  std::shared_future<Answer> answered = recorded.slot->future().share();
  std::promise<bool> busy_saw_answer;
  asio::post(pool, [&] {
    busy_saw_answer.set_value(answered.wait_for(std::chrono::seconds(60)) ==
                              std::future_status::ready);
  });

  lib::Call c{"cancel_query", nlohmann::json::object(), std::move(recorded.reply)};
  ASSERT_TRUE(lib::dispatch_command(c, context));
  EXPECT_TRUE(busy_saw_answer.get_future().get());
  EXPECT_EQ(answered.get().text,
            "invalid args `connectionDetails` for command `cancel_query`: command cancel_query "
            "missing required key connectionDetails");
  pool.join();
  beside.join();
}
