/*
 * ScratchRole makes a login role with a generated name and password in a test's database and drops
 * it, with everything it owns, when the object goes. details() gives the database's connection
 * record with this role's user and password. RoleTest builds a fixed list of page calls and runs
 * them as a given role through a fresh CommandRunner. It returns the answers in comparable form,
 * one per call, so that sessions of different roles can be compared entry by entry.
 */
#include "support/role_fixture.hpp"

#include "support/pg_env.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <random>

namespace testing_support {

using nlohmann::json;

ScratchRole::ScratchRole(const TestDatabase& db) : db_(db) {
  // The counter is shared by every ScratchRole in the process. It keeps the names apart even when
  // two random parts coincide, as in pgq_rol_482913_0 and pgq_rol_482913_1.
  static std::atomic<int> counter{0};
  std::random_device random;
  name_ = "pgq_rol_" + std::to_string(random() % 1000000) + "_" + std::to_string(counter++);
  password_ = "clave-" + std::to_string(random());
  db_.exec("CREATE ROLE " + name_ + " LOGIN PASSWORD '" + password_ + "'");
}

ScratchRole::~ScratchRole() {
  try {
    // PostgreSQL refuses to drop a role that still owns objects, so DROP OWNED goes first, in the
    // same exec.
    db_.exec("DROP OWNED BY " + name_ + " CASCADE; DROP ROLE " + name_);
  } catch (...) {
    // A failed clean-up must not hide the test's own result.
  }
}

database::ConnectionDetails ScratchRole::details() const {
  // Keeps the host, port and database of the record from details(false) and replaces only the
  // login.
  database::ConnectionDetails details = db_.details(false);
  details.user = name_;
  details.password = password_;
  return details;
}

std::vector<std::pair<std::string, json>> RoleTest::mining_session(
    const std::string& kmeans_table) {
  // The same settings as KmeansTest::settings, repeated here because this fixture derives from
  // TreeTest.
  const auto kmeans = [](const char* key, int clusters) {
    return json{
        {key, clusters},  {"initMethod", "k-means++"}, {"nInit", 10},    {"algorithm", "lloyd"},
        {"maxIter", 300}, {"tolerance", 0.0001},       {"randomSeed", 2}};
  };
  const json load = {{"table", kmeans_table}, {"schema", "public"}};
  // Each k-means estimate and the main run are preceded by their own load of the table. The
  // results are then asked for at offsets -1 and 1.
  std::vector<std::pair<std::string, json>> calls = {
      {"load_table_for_kmeanspy", load},    {"kmeans_elbow", kmeans("maxClusters", 4)},
      {"load_table_for_kmeanspy", load},    {"kmeans_silhouette", kmeans("maxClusters", 4)},
      {"load_table_for_kmeanspy", load},    {"kmeans_main", kmeans("nClusters", 3)},
      {"kmeans_summary", json::object()},   {"kmeans_centroids", json::object()},
      {"kmeans_results", {{"offset", -1}}}, {"kmeans_results", {{"offset", 1}}},
  };
  struct Tree {
    std::string algorithm, table, atribute;
  };
  for (const auto& [algorithm, table, atribute] :
       {Tree{"C4.5", "iris", "clase"}, Tree{"ID3", "weather", "play"}}) {
    const json base = settings(algorithm, table, atribute, "public");
    // For iris this gives public_iris_e70, read from algoritmos_arbol_datos together with
    // public_iris_p30 as the evaluation table.
    const std::string train = "public_" + table + "_e70";
    calls.emplace_back("evaluation_training_table", base);
    calls.emplace_back("evaluation_percentage_split", with(base, {{"percentage", 70}}));
    calls.emplace_back("evaluation_crossfold_validation", with(base, {{"foldNumber", 5}}));
    calls.emplace_back("evaluation_specific_table",
                       with(base, {{"table", train},
                                   {"schema", "algoritmos_arbol_datos"},
                                   {"evaluationTable", "public_" + table + "_p30"},
                                   {"evaluationSchema", "algoritmos_arbol_datos"}}));
    calls.emplace_back("predict_table_values", with(base, {{"evaluationTable", table},
                                                           {"evaluationSchema", "public"},
                                                           {"instancesAmount", 5}}));
  }
  return calls;
}

std::vector<std::string> RoleTest::session_as(const database::ConnectionDetails& who,
                                              const std::string& kmeans_table) {
  // A fresh runner per session gives each role its own connection and shared state, so earlier
  // sessions leave nothing behind.
  CommandRunner session;
  const Answer connected =
      session.call("database_connect", {{"connectionDetails", details_json(who)}});
  // EXPECT rather than ASSERT lets the rest of the calls run and report their own failures.
  EXPECT_TRUE(connected.ok) << connected.text;
  std::vector<std::string> answers;
  for (const auto& [command, args] : mining_session(kmeans_table)) {
    const Answer answer = session.call(command, args);
    EXPECT_TRUE(answer.ok) << who.user << ": " << command << " " << args.dump() << ": "
                           << answer.text;
    // Failed answers are kept too, so entry i always belongs to the i-th call of mining_session in
    // both sessions.
    answers.push_back(comparable_answer(command, answer));
  }
  return answers;
}

}  // namespace testing_support
