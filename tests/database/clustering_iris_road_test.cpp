#include "support/kmeans_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing_support::Answer;

constexpr const char* kIrisCsv = "/usr/lib/python3/dist-packages/sklearn/datasets/data/iris.csv";
constexpr const char* kWineCsv =
    "/usr/lib/python3/dist-packages/sklearn/datasets/data/wine_data.csv";

std::vector<std::string> keys_of(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

ordered_json value_of(const Answer& answer) {
  EXPECT_TRUE(answer.ok) << answer.text;
  return answer.ok ? ordered_json::parse(answer.text) : ordered_json();
}

class IrisRoad : public testing_support::KmeansTest {
 protected:
  void SetUp() override {
    KmeansTest::SetUp();
    if (HasFatalFailure()) return;
    // The classic iris table: four measurements and the species as text, 150 rows.
    std::ifstream in(kIrisCsv);
    ASSERT_TRUE(in) << kIrisCsv;
    std::string line;
    std::getline(in, line);  // "150,4,setosa,versicolor,virginica"
    const char* species[] = {"setosa", "versicolor", "virginica"};
    std::string sql =
        "CREATE TABLE iris (sepal_length float8, sepal_width float8, petal_length float8, "
        "petal_width float8, species text);";
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      const auto last = line.rfind(',');
      sql += "INSERT INTO iris VALUES (" + line.substr(0, last) + ", '" +
             species[std::stoi(line.substr(last + 1))] + "');";
    }
    db.exec(sql);
  }
};

TEST_F(IrisRoad, CopyEstimateRunAndReadBackEveryResultTable) {
  // Copy.
  const Answer copied = load("iris");
  ASSERT_TRUE(copied.ok) << copied.text;
  EXPECT_EQ(copied.text, "null");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM clustering.cl_data"), "150");
  EXPECT_TRUE(app.progress().empty()) << "the copy sends no progress";

  // Elbow: one point per k from 1, inertia never growing with k.
  const ordered_json elbow_points = value_of(elbow(8));
  EXPECT_EQ(app.progress(), (std::vector<std::string>{"Preprocesando la tabla...",
                                                      "Obteniendo valores de inercia..."}));
  ASSERT_EQ(elbow_points.size(), 8u) << elbow_points.dump();
  for (std::size_t i = 0; i < elbow_points.size(); ++i) {
    SCOPED_TRACE(elbow_points[i].dump());
    EXPECT_EQ(keys_of(elbow_points[i]), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(elbow_points[i]["x"], static_cast<int>(i) + 1);
    if (i > 0) {
      EXPECT_LE(elbow_points[i]["y"].get<double>(), elbow_points[i - 1]["y"].get<double>());
    }
  }

  // Silhouette: the best k is the k of the highest index among its points.
  app.clear_progress();
  ASSERT_TRUE(load("iris").ok);
  const ordered_json best = value_of(silhouette(6));
  EXPECT_EQ(app.progress(), (std::vector<std::string>{"Preprocesando la tabla...",
                                                      "Obteniendo valores de coeficientes..."}));
  EXPECT_EQ(keys_of(best), (std::vector<std::string>{"best_k", "points"}));
  ASSERT_EQ(best["points"].size(), 5u) << best.dump();
  int top_k = 0;
  double top = -2;
  for (std::size_t i = 0; i < best["points"].size(); ++i) {
    const auto& p = best["points"][i];
    EXPECT_EQ(p["x"], static_cast<int>(i) + 2);
    const double y = p["y"].get<double>();
    EXPECT_GE(y, -1);
    EXPECT_LE(y, 1);
    if (y > top) {
      top = y;
      top_k = p["x"].get<int>();
    }
  }
  EXPECT_EQ(best["best_k"], top_k);

  // Run with three clusters: the report, then the two counts of the prepared work table.
  app.clear_progress();
  ASSERT_TRUE(load("iris").ok);
  const ordered_json info = value_of(run(3));
  EXPECT_EQ(app.progress(), (std::vector<std::string>{"Preprocesando la tabla...",
                                                      "Ejecutando el algoritmo K-Means...",
                                                      "Obteniendo estadisticas..."}));
  ASSERT_GE(info.size(), 5u) << info.dump();
  std::map<std::string, std::string> items;
  for (const auto& item : info) {
    EXPECT_EQ(keys_of(item), (std::vector<std::string>{"name", "value"}));
    items[item["name"].get<std::string>()] = item["value"].get<std::string>();
  }
  for (const char* shown : {"inertia", "n_iter", "time_fit"}) EXPECT_TRUE(items.count(shown));
  EXPECT_EQ(info[info.size() - 2]["name"], "row_count");
  EXPECT_EQ(info[info.size() - 2]["value"], "150");
  EXPECT_EQ(info.back()["name"], "column_count");
  // Counted after the preprocessing of the same command, which numbers the rows in a column.
  EXPECT_EQ(info.back()["value"].get<std::string>(),
            db.scalar("SELECT count(*) FROM information_schema.columns "
                      "WHERE table_schema = 'clustering' AND table_name = 'cl_data'"));
  EXPECT_EQ(info.back()["value"], "6");
  // The seven settings reach the function as the elbow's did: the same fit at k = 3.
  EXPECT_NEAR(std::stod(items["inertia"]), elbow_points[2]["y"].get<double>(),
              1e-9 * elbow_points[2]["y"].get<double>());

  // Summary: one row per cluster, 150 rows in all.
  app.clear_progress();
  const ordered_json summary = value_of(app.call("kmeans_summary"));
  EXPECT_EQ(app.progress(), (std::vector<std::string>{"Generando resumen..."}));
  ASSERT_EQ(summary.size(), 3u) << summary.dump();
  int total = 0;
  double share = 0;
  std::set<int> clusters;
  for (const auto& row : summary) {
    EXPECT_EQ(keys_of(row), (std::vector<std::string>{"cluster", "count", "percentage"}));
    clusters.insert(row["cluster"].get<int>());
    total += row["count"].get<int>();
    share += row["percentage"].get<double>();
    EXPECT_NEAR(row["percentage"].get<double>(), 100.0 * row["count"].get<int>() / 150, 1e-9);
  }
  EXPECT_EQ(total, 150);
  EXPECT_NEAR(share, 100, 1e-9);
  EXPECT_EQ(clusters, (std::set<int>{0, 1, 2}));

  // Centroids: one row per cluster, every cell text.
  app.clear_progress();
  const ordered_json centroids = value_of(app.call("kmeans_centroids"));
  EXPECT_EQ(app.progress(), (std::vector<std::string>{"Obteniendo centroides..."}));
  EXPECT_EQ(keys_of(centroids), (std::vector<std::string>{"columns", "values"}));
  EXPECT_EQ(centroids["values"].size(), 3u) << centroids.dump();
  for (const auto& row : centroids["values"]) {
    ASSERT_EQ(row.size(), centroids["columns"].size());
    for (const auto& cell : row) EXPECT_TRUE(cell.is_string()) << row.dump();
  }

  // Results: -1 regenerates and answers page 0; pages 0..14 hold the 150 rows, 15 is empty.
  app.clear_progress();
  const ordered_json first = value_of(results(-1));
  EXPECT_EQ(app.progress(), (std::vector<std::string>{"Generando resultados..."}));
  ASSERT_EQ(first["values"].size(), 10u) << first.dump();
  app.clear_progress();
  EXPECT_EQ(value_of(results(0)), first);
  std::set<std::string> rows;
  for (int page = 0; page < 15; ++page) {
    SCOPED_TRACE(page);
    const ordered_json r = value_of(results(page));
    ASSERT_EQ(r["values"].size(), 10u);
    EXPECT_EQ(r["columns"], first["columns"]);
    for (const auto& row : r["values"]) rows.insert(row.dump());
  }
  EXPECT_EQ(rows.size(), 150u) << "every labelled row once";
  EXPECT_TRUE(app.progress().empty()) << "a page of 0 or more sends nothing";
  const Answer past = results(15);
  ASSERT_TRUE(past.ok) << past.text;
  EXPECT_EQ(past.text, R"({"columns":[],"values":[]})");

  // A negative page really regenerates: emptied behind the command's back, it comes back.
  db.exec("DELETE FROM clustering.cl_result");
  EXPECT_EQ(results(0).text, R"({"columns":[],"values":[]})");
  EXPECT_EQ(value_of(results(-7)), first);
}

// The page's road to the fault: a run on iris, then an estimate that copies another table of
// 150 rows (or iris again) into the work table, then the first visit of "Resultado
// Clustering", which regenerates the labelled rows. They must be iris's rows with iris's
// labels, or a refusal; never another table's rows beside iris's labels.
TEST_F(IrisRoad, ResultsBelongToTheWorkTableAsItNowStands) {
  // The first 150 rows of the wine table: thirteen measurements and the class.
  std::ifstream in(kWineCsv);
  ASSERT_TRUE(in) << kWineCsv;
  std::string line;
  std::getline(in, line);  // "178,13,class_0,class_1,class_2"
  std::string sql = "CREATE TABLE vino (";
  for (int i = 0; i < 13; ++i) sql += "m" + std::to_string(i) + " float8, ";
  sql += "clase int4);";
  for (int row = 0; row < 150 && std::getline(in, line); ++row)
    sql += "INSERT INTO vino VALUES (" + line + ");";
  db.exec(sql);
  ASSERT_EQ(db.scalar("SELECT count(*) FROM vino"), "150");

  const struct {
    const char* what;
    const char* change;  // SQL run after the run, before the estimate's copy
    const char* estimated;
    bool kept;
  } cases[] = {
      {"the same table, unchanged", "", "lirios", true},
      {"another table of as many rows", "", "vino", false},
      {"the same table, one value changed",
       "UPDATE lirios SET petal_width = petal_width + 1 "
       "WHERE ctid = (SELECT min(ctid) FROM lirios)",
       "lirios", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    db.exec("DROP TABLE IF EXISTS lirios; CREATE TABLE lirios AS SELECT * FROM iris");
    ASSERT_TRUE(load("lirios").ok);
    ASSERT_TRUE(run(3).ok);
    const ordered_json clustered = value_of(results(-1));
    ASSERT_EQ(clustered["values"].size(), 10u);

    if (*c.change) db.exec(c.change);
    ASSERT_TRUE(load(c.estimated).ok);
    ASSERT_TRUE(elbow(3).ok);
    const Answer shown = results(-1);
    if (c.kept) {
      EXPECT_EQ(value_of(shown), clustered);
    } else {
      EXPECT_FALSE(shown.ok) << shown.text;
      EXPECT_TRUE(shown.text.rfind("Error al tratar de generar los resultados: '", 0) == 0)
          << shown.text;
      EXPECT_NE(shown.text.find("La tabla clustering.cl_data cambió desde la última ejecución"),
                std::string::npos)
          << shown.text;
    }
    // The labelled rows of the run are still there for a later page, unchanged.
    EXPECT_EQ(value_of(results(0)), clustered);
  }
}

}  // namespace
