/*
 * Tests get_column_data_distribution through the command runner, whose answer is a JSON array of
 * groups carrying row_num, label and count; the fixture connects before each case. groups() first
 * checks that row_num runs 1, 2, 3… in the order received, then reduces the answer to sorted
 * "label:count" strings, so cases compare groups without depending on the order the server picks.
 * Cases cover quoted schema, table and column names, a NULL group next to the text 'NULL', an
 * empty table, types whose groups come out labelled NULL, failures carrying the server's text, and
 * argument checking without a connection.
 */
#include "support/command_runner.hpp"
#include "support/test_database.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using testing_support::Answer;

class ColumnDataDistribution : public ::testing::Test {
 protected:
  testing_support::TestDatabase db;
  testing_support::CommandRunner app;

  void SetUp() override {
    // An ASSERT in SetUp ends the case when the connection fails.
    ASSERT_TRUE(app.call("database_connect",
                         {{"connectionDetails", testing_support::details_json(db.details())}})
                    .ok);
  }

  Answer distribution(const std::string& schema, const std::string& table,
                      const std::string& column) {
    return app.call("get_column_data_distribution",
                    {{"schema", schema}, {"table", table}, {"column", column}});
  }

  // "label:count" per group, sorted (the server picks the group order), after checking that the
  // groups are numbered 1..n in the order received.
  std::vector<std::string> groups(const Answer& a) {
    EXPECT_TRUE(a.ok) << a.text;
    // An empty list after a reported failure also fails the caller's comparison without reading
    // value() of a failed answer.
    if (!a.ok) return {};
    std::vector<std::string> out;
    std::int64_t expected_number = 1;
    for (const auto& group : a.value()) {
      EXPECT_EQ(group.at("row_num").get<std::int64_t>(), expected_number++);
      out.push_back(group.at("label").get<std::string>() + ":" +
                    std::to_string(group.at("count").get<std::int64_t>()));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(ColumnDataDistribution, ANullGroupAndTheTextNullAreBothLabelledNull) {
  // The text column holds 'a' twice, the text 'NULL' once and NULL three times, so it gives two
  // separate groups both labelled NULL, counted 1 and 3.
  db.exec(R"(CREATE SCHEMA "Mi Esquema";
             CREATE TABLE "Mi Esquema"."Tabla ""T"""("valor ""v""" text, n int);
             INSERT INTO "Mi Esquema"."Tabla ""T""" VALUES
               ('a', 1), ('a', 1), ('NULL', 2), (NULL, NULL), (NULL, NULL), (NULL, 3);)");
  const Answer text_column = distribution("Mi Esquema", "Tabla \"T\"", "valor \"v\"");
  EXPECT_EQ(groups(text_column), (std::vector<std::string>{"NULL:1", "NULL:3", "a:2"}));
  // Keys in declaration order.
  EXPECT_EQ(text_column.text.rfind(R"([{"row_num":1,"label":")", 0), 0u) << text_column.text;

  // Column n holds 1 twice, 2, 3 and NULL twice.
  EXPECT_EQ(groups(distribution("Mi Esquema", "Tabla \"T\"", "n")),
            (std::vector<std::string>{"1:2", "2:1", "3:1", "NULL:2"}));
}

TEST_F(ColumnDataDistribution, AnEmptyTableGivesAnEmptyList) {
  db.exec("CREATE TABLE vacia(x text)");
  const Answer a = distribution("public", "vacia", "x");
  ASSERT_TRUE(a.ok) << a.text;
  // An empty table answers exactly "[]", not null.
  EXPECT_EQ(a.text, "[]");
}

TEST_F(ColumnDataDistribution, TypesWithoutATextFormAreLabelledNull) {
  db.exec(R"(CREATE TABLE fechas(d date, u uuid, j jsonb, b boolean, r numeric);
             INSERT INTO fechas VALUES
               ('2024-01-01', '00000000-0000-0000-0000-000000000001', '{}', true, 1.50),
               ('2024-01-01', '00000000-0000-0000-0000-000000000001', '{}', true, 1.50),
               ('2024-02-01', '00000000-0000-0000-0000-000000000002', '[]', false, 2);)");
  // The date, uuid and jsonb columns each have two distinct values, counted 2 and 1, both labelled
  // NULL; boolean and numeric keep text labels, with 1.50 labelled "1.5000" and 2 labelled "2".
  EXPECT_EQ(groups(distribution("public", "fechas", "d")),
            (std::vector<std::string>{"NULL:1", "NULL:2"}));
  EXPECT_EQ(groups(distribution("public", "fechas", "u")),
            (std::vector<std::string>{"NULL:1", "NULL:2"}));
  EXPECT_EQ(groups(distribution("public", "fechas", "j")),
            (std::vector<std::string>{"NULL:1", "NULL:2"}));
  EXPECT_EQ(groups(distribution("public", "fechas", "b")),
            (std::vector<std::string>{"false:1", "true:2"}));
  EXPECT_EQ(groups(distribution("public", "fechas", "r")),
            (std::vector<std::string>{"1.5000:2", "2:1"}));
}

TEST_F(ColumnDataDistribution, FailuresCarryTheServersText) {
  db.exec("CREATE TABLE t(x int)");
  const Answer missing = distribution("public", "t", "nope");
  EXPECT_FALSE(missing.ok);
  // The server's text is carried inside single quotes, so the answer ends with the closing quote.
  EXPECT_EQ(missing.text.rfind(
                "Falló al tratar de consultar la distribución: 'ERROR:  column \"nope\" does not "
                "exist",
                0),
            0u)
      << missing.text;
  EXPECT_TRUE(missing.text.ends_with("'"));
  // "T" is not folded to lower case: the server looks for public.T and does not find table t.
  EXPECT_EQ(distribution("public", "T", "x")
                .text.rfind(
                    "Falló al tratar de consultar la distribución: 'ERROR:  relation \"public.T\" "
                    "does not exist",
                    0),
            0u);
}

TEST(ColumnDataDistributionCommand, NeedsAConnection) {
  testing_support::CommandRunner app;
  EXPECT_EQ(app.call("get_column_data_distribution",
                     {{"schema", "public"}, {"table", "t"}, {"column", "x"}})
                .text,
            "No hay una conexión Activa");
  // This call has no connection either, yet the missing key is reported, so arguments are read
  // before the guard looks.
  EXPECT_EQ(app.call("get_column_data_distribution", {{"schema", "public"}, {"column", "x"}}).text,
            "invalid args `table` for command `get_column_data_distribution`: command "
            "get_column_data_distribution missing required key table");
}

}  // namespace
