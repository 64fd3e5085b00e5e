#include "support/kmeans_fixture.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using nlohmann::json;
using testing_support::Answer;

// Names that only survive when both are quoted and doubled: a double quote, a dot, a blank,
// capitals and an accent. A table of the same name in lower case, with other rows, tells the two
// apart.
class WorkTableNames : public testing_support::KmeansTest {};

TEST_F(WorkTableNames, AreCopiedExactlyAndShownAsSentWhenTheCopyFails) {
  const std::string schema = "Esquema \"Raro\".v2";
  const std::string table = "Mis Datos.Año \"X\"";
  db.exec(
      "CREATE SCHEMA \"Esquema \"\"Raro\"\".v2\";"
      "CREATE TABLE \"Esquema \"\"Raro\"\".v2\".\"Mis Datos.Año \"\"X\"\"\" (v float8);"
      "INSERT INTO \"Esquema \"\"Raro\"\".v2\".\"Mis Datos.Año \"\"X\"\"\" VALUES (1), (2), (3);"
      "CREATE TABLE \"Esquema \"\"Raro\"\".v2\".\"mis datos.año \"\"x\"\"\" (v float8);"
      "INSERT INTO \"Esquema \"\"Raro\"\".v2\".\"mis datos.año \"\"x\"\"\" VALUES (9);");
  const Answer copied = load(table, schema);
  ASSERT_TRUE(copied.ok) << copied.text;
  EXPECT_EQ(db.scalar("SELECT string_agg(v::text, ',' ORDER BY v) FROM clustering.cl_data"),
            "1,2,3");

  const Answer missing = load("No Existe", schema);
  EXPECT_FALSE(missing.ok);
  const std::string prefix =
      "Error eliminando la tabla clustering.cl_data a partir de la tabla Esquema \"Raro\".v2.No "
      "Existe: '";
  ASSERT_EQ(missing.text.rfind(prefix, 0), 0u) << missing.text;
  EXPECT_NE(missing.text.find("No Existe", prefix.size()), std::string::npos) << missing.text;
  EXPECT_EQ(missing.text.back(), '\'');
  // The drop before the failed copy was rolled back with it.
  EXPECT_EQ(db.scalar("SELECT count(*) FROM clustering.cl_data"), "3");
}

// result_py and centroids_py replaced by tables of chosen types and sizes.
class ResultTables : public testing_support::KmeansTest {
 protected:
  void SetUp() override {
    KmeansTest::SetUp();
    if (HasFatalFailure()) return;
    db.exec(
        "CREATE OR REPLACE FUNCTION clustering.result_py() RETURNS void LANGUAGE plpgsql AS $$ "
        "BEGIN DROP TABLE IF EXISTS clustering.cl_result; "
        "CREATE TABLE clustering.cl_result AS SELECT i AS cl_id, (i % 3) AS cluster "
        "FROM generate_series(1, 25) AS i ORDER BY i; END $$;"
        "CREATE OR REPLACE FUNCTION clustering.centroids_py() RETURNS void LANGUAGE plpgsql AS $$ "
        "BEGIN DROP TABLE IF EXISTS clustering.cl_centroids; "
        "CREATE TABLE clustering.cl_centroids (cluster int4, medida numeric(6,2), activo bool, "
        "dia date, codigo uuid, nada text, peso float4, \"Nombre Raro\" text); "
        "INSERT INTO clustering.cl_centroids VALUES "
        "(0, 12.50, true, '2024-01-02', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', NULL, 0.1, 'á'), "
        "(1, -0.5, false, NULL, NULL, 'x', 3, ''); END $$;");
  }
};

TEST_F(ResultTables, CellsAreTextByTheirTypeAndNullWhereThereIsNone) {
  const Answer a = app.call("kmeans_centroids");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(
      a.text,
      R"({"columns":["cluster","medida","activo","dia","codigo","nada","peso","Nombre Raro"],)"
      R"("values":[["0","12.5000","true",null,null,null,"0.1","á"],)"
      R"(["1","-0.5000","false",null,null,"x","3",""]]})");
  // Kept: a centroid table with rows is committed.
  EXPECT_EQ(db.scalar("SELECT count(*) FROM clustering.cl_centroids"), "2");
}

TEST_F(ResultTables, TwentyFiveRowsGivePagesOfTenTenAndFive) {
  struct Case {
    std::int32_t page;
    std::size_t rows;
    const char* first_id;
  };
  const Case cases[] = {{-1, 10, "1"}, {0, 10, "1"}, {1, 10, "11"}, {2, 5, "21"}, {3, 0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const Answer a = results(c.page);
    ASSERT_TRUE(a.ok) << a.text;
    const json page = a.value();
    ASSERT_EQ(page["values"].size(), c.rows) << a.text;
    if (c.rows) {
      EXPECT_EQ(page["columns"], json({"cl_id", "cluster"}));
      EXPECT_EQ(page["values"][0][0], c.first_id);
    } else {
      EXPECT_EQ(a.text, R"({"columns":[],"values":[]})");
    }
  }
}

// Pages have no ORDER BY, so they hold their rows only while every scan of the table starts at
// its first block. A table larger than a quarter of the server's buffers would otherwise start
// where the last deep scan of any session stopped, and page 0 after page 5,000 would show rows
// from the middle of the table.
TEST_F(ResultTables, PagesOfABigTableKeepTheirRowsAfterADeepPage) {
  const std::string buffers = db.scalar(
      "SELECT (setting::int8 * 8192 / 4 / 460 * 2)::text FROM pg_settings "
      "WHERE name = 'shared_buffers'");
  db.exec(
      "CREATE OR REPLACE FUNCTION clustering.result_py() RETURNS void LANGUAGE plpgsql AS $$ "
      "BEGIN DROP TABLE IF EXISTS clustering.cl_result; "
      "CREATE TABLE clustering.cl_result AS SELECT i AS cl_id, repeat('x', 400) AS relleno "
      "FROM generate_series(1, " +
      buffers + ") AS i ORDER BY i; END $$;");
  ASSERT_TRUE(results(-1).ok);

  struct Case {
    std::int32_t page;
    const char* first_id;
  };
  const Case cases[] = {{5'000, "50001"}, {0, "1"}, {7'000, "70001"}, {1, "11"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const Answer a = results(c.page);
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.value()["values"][0][0], c.first_id);
  }
}

}  // namespace
