#include "support/command_runner.hpp"
#include "support/test_database.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

using nlohmann::json;
using testing_support::Answer;
using testing_support::details_json;
using testing_support::TestDatabase;

// Accented names and cells, as a Spanish-language user's tables have them.
constexpr const char* kTables = R"(
  CREATE TABLE public."años" ("año" float8, "espécie" text, "país" text);
  INSERT INTO public."años"
    SELECT i, CASE WHEN i % 3 = 0 THEN 'señal' ELSE 'Müller' END,
           CASE WHEN i % 2 = 0 THEN 'Perú' ELSE 'España' END
    FROM generate_series(1, 24) AS i;
  CREATE TABLE public."sólo texto" ("señal" text);
)";

// The groups of a distribution as label=count lines in label order: the statement has no ORDER
// BY, and the server hashes the values' bytes, which differ from one encoding to the other.
std::string groups(const Answer& answer) {
  if (!answer.ok) return answer.text;
  std::vector<std::string> lines;
  for (const auto& group : answer.value())
    lines.push_back(group["label"].get<std::string>() + "=" + group["count"].dump());
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// What a user does on the pages that work without the mining functions, and on those that need
// them, which the server refuses: each refusal twice in one session.
std::vector<std::pair<std::string, json>> session() {
  const json missing = {{"schema", "public"}, {"table", "años"}, {"column", "nó"}};
  const json tree = {{"algorithm", "C4.5"}, {"table", "años"},     {"atribute", "espécie"},
                     {"schema", "public"},  {"minimalObjects", 2}, {"confidenceFactor", 0.25}};
  const json load = {{"table", "años"}, {"schema", "public"}};
  return {
      {"get_tables", {{"schema", "public"}}},
      {"get_columns", {{"schema", "public"}, {"table", "años"}}},
      {"get_table_row_count", {{"schema", "public"}, {"table", "años"}}},
      {"get_column_data_distribution",
       {{"schema", "public"}, {"table", "años"}, {"column", "espécie"}}},
      {"get_column_data_distribution", missing},
      {"get_column_data_distribution", missing},
      {"cut_table_columns",
       {{"sourceSchema", "public"},
        {"sourceTable", "años"},
        {"newSchema", "public"},
        {"newTable", "años corte"},
        {"overwrite", false},
        {"columns", {"espécie", "país"}}}},
      {"get_columns", {{"schema", "public"}, {"table", "años corte"}}},
      {"get_column_data_distribution",
       {{"schema", "public"}, {"table", "años corte"}, {"column", "país"}}},
      {"load_table_for_kmeanspy", load},
      {"load_table_for_kmeanspy", load},
      {"evaluation_training_table", tree},
      {"evaluation_training_table", tree},
  };
}

// The same session on a UTF-8 database and on a LATIN1 one. Every answer, refusals included, is
// the same text: the application's session speaks UTF-8 whatever the database's encoding, and no
// refusal ends the server process.
TEST(Latin1Database, AnswersEveryCallAsAUtf8DatabaseDoes) {
  std::vector<std::string> answers[2];
  TestDatabase utf8;
  TestDatabase latin1("ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0");
  const TestDatabase* databases[] = {&utf8, &latin1};
  for (int i = 0; i < 2; ++i) {
    const TestDatabase& db = *databases[i];
    db.exec(kTables);
    const std::string started = db.scalar("SELECT pg_postmaster_start_time()");
    testing_support::CommandRunner app;
    const Answer connected =
        app.call("database_connect", {{"connectionDetails", details_json(db.details())}});
    ASSERT_TRUE(connected.ok) << connected.text;
    for (const auto& [command, args] : session()) {
      const Answer answer = app.call(command, args);
      answers[i].push_back(command == "get_column_data_distribution" ? groups(answer)
                                                                     : answer.text);
    }
    // Still the same server process behind the same connection, and the same server.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM pg_stat_activity WHERE pid = " +
                        std::to_string(connected.value().get<int>())),
              "1");
    EXPECT_EQ(db.scalar("SELECT pg_postmaster_start_time()"), started);
  }
  EXPECT_EQ(answers[1], answers[0]);

  // The answers are the texts a user should see, not merely the same garbage twice.
  const std::vector<std::string>& seen = answers[1];
  EXPECT_EQ(seen[0], R"(["años","sólo texto"])");
  EXPECT_EQ(seen[1], R"(["año","espécie","país"])");
  EXPECT_EQ(seen[2], "24");
  EXPECT_EQ(seen[3], "Müller=16\nseñal=8\n");
  EXPECT_NE(seen[4].find(R"(column "nó" does not exist)"), std::string::npos) << seen[4];
  EXPECT_EQ(seen[5], seen[4]);
  EXPECT_EQ(seen[6], "null");
  EXPECT_EQ(seen[7], R"(["espécie","país"])");
  EXPECT_EQ(seen[8], "España=12\nPerú=12\n");
  EXPECT_EQ(seen[9],
            "Error eliminando la tabla clustering.cl_data a partir de la tabla public.años: "
            "'ERROR:  schema \"clustering\" does not exist'");
  EXPECT_EQ(seen[10], seen[9]);
  EXPECT_NE(seen[11].find("algoritmos_arbol"), std::string::npos) << seen[11];
  EXPECT_EQ(seen[12], seen[11]);
}

}  // namespace
