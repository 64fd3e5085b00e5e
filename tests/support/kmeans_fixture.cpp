/*
 * Prepares each k-means test: SetUp installs the db/ schemas in the fixture's own database,
 * connects the runner's commands through database_connect and keeps the server pid it answers
 * with. The command helpers send one shared settings object to the k-means commands, so runs
 * differ only in the cluster count. Other helpers build a test table with a single exec, or look
 * at the commands' connection and lock between calls, after SetUp has connected.
 */
#include "support/kmeans_fixture.hpp"

#include "support/async_run.hpp"

#include <chrono>
#include <cmath>

namespace testing_support {

void KmeansTest::SetUp() {
  install_db_functions(db);
  const Answer connected =
      app.call("database_connect", {{"connectionDetails", details_json(db.details())}});
  // ASSERT_TRUE leaves SetUp at once, so value() is never parsed from a rejection text and pid
  // stays 0.
  ASSERT_TRUE(connected.ok) << connected.text;
  pid = connected.value().get<std::int32_t>();
}

// The key changes by command: settings("maxClusters", 4) gives {"maxClusters": 4, ...}, with the
// other six entries fixed, including seed 2.
nlohmann::json KmeansTest::settings(const std::string& clusters_key, std::int32_t clusters) {
  return {{clusters_key, clusters},
          {"initMethod", "k-means++"},
          {"nInit", 10},
          {"algorithm", "lloyd"},
          {"maxIter", 300},
          {"tolerance", 0.0001},
          {"randomSeed", 2}};
}

Answer KmeansTest::load(const std::string& table, const std::string& schema) {
  return app.call("load_table_for_kmeanspy", {{"table", table}, {"schema", schema}});
}

Answer KmeansTest::run(std::int32_t clusters) {
  return app.call("kmeans_main", settings("nClusters", clusters));
}

Answer KmeansTest::elbow(std::int32_t max_clusters) {
  return app.call("kmeans_elbow", settings("maxClusters", max_clusters));
}

Answer KmeansTest::silhouette(std::int32_t max_clusters) {
  return app.call("kmeans_silhouette", settings("maxClusters", max_clusters));
}

Answer KmeansTest::results(std::int32_t page) {
  return app.call("kmeans_results", {{"offset", page}});
}

void KmeansTest::make_groups(const std::string& quoted_name) {
  std::string sql = "CREATE TABLE " + quoted_name + " (x float8, y float8, etiqueta text);";
  // The centres lie at least 100 apart, while each offset stays within ±3, so every point is far
  // nearer its own centre. That makes 36 rows labelled 'g0' to 'g2'.
  const double centers[3][2] = {{0, 100}, {0, -100}, {100, 0}};
  for (int g = 0; g < 3; ++g)
    for (int i = 0; i < 12; ++i) {
      // A fixed spread around each centre, different for every row.
      const double dx = std::sin(g * 12 + i) * 3, dy = std::cos(g * 7 + i * 3) * 3;
      // std::to_string writes six decimals, so the values reach the server in plain fixed
      // notation.
      sql += "INSERT INTO " + quoted_name + " VALUES (" + std::to_string(centers[g][0] + dx) +
             ", " + std::to_string(centers[g][1] + dy) + ", 'g" + std::to_string(g) + "');";
    }
  db.exec(sql);
}

std::vector<KmeansTest::Prepared> KmeansTest::prepared_statements() {
  // Uses the commands' own connection directly, which requires that SetUp connected it and that no
  // command is running.
  pg::Connection& connection = *app.state().manager.connection;
  const pg::Result result = run_async(
      connection.query("SELECT name::text AS name, statement, parameter_types::text AS types "
                       "FROM pg_prepared_statements ORDER BY name",
                       {}, pg::Cache::none));
  std::vector<Prepared> out;
  for (const pg::Row& row : result.rows())
    out.push_back({row.text("name"), row.text("statement"), row.text("types")});
  return out;
}

bool KmeansTest::lock_is_free() {
  auto answer = app.start("test_connection");
  // A command that has not answered within ten seconds counts as a held lock. get() is only
  // reached when the answer is ready.
  return answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready && answer.get().ok;
}

}  // namespace testing_support
