/*
 * Checks the database browsing commands through CommandRunner against a throwaway test database.
 * It covers the exact texts of the three listing statements, the no-connection guard, and which
 * schemas, tables and columns are listed. It also covers how row counts treat quoted names, how
 * their failures are worded, and how bad arguments are refused. Each Browsing test starts from its
 * own database and runner, and calls connect itself before the commands that need a connection.
 */
#include "database/mod/browsing_statements.hpp"
#include "support/command_runner.hpp"
#include "support/test_database.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using testing_support::Answer;
using testing_support::details_json;

// A failed answer is recorded as a test failure and yields an empty list, so the caller's
// comparison fails too. Names are sorted because the listing order is not what these tests check.
std::vector<std::string> sorted(const Answer& a) {
  EXPECT_TRUE(a.ok) << a.text;
  if (!a.ok) return {};
  auto names = a.value().get<std::vector<std::string>>();
  std::sort(names.begin(), names.end());
  return names;
}

// rfind from position 0 can only match at the start: for "xab" and prefix "ab" it returns npos,
// for "abx" it returns 0.
bool starts_with(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

class Browsing : public ::testing::Test {
 protected:
  testing_support::TestDatabase db;
  testing_support::CommandRunner app;

  // An ASSERT in a void helper ends only the helper; the calling test goes on, and its later
  // checks fail instead.
  void connect() {
    const Answer a =
        app.call("database_connect", {{"connectionDetails", details_json(db.details())}});
    ASSERT_TRUE(a.ok) << a.text;
  }
};

// The sizes pin each text to the character, layout included, so any edit to the statements, even
// in whitespace alone, fails here.
TEST(BrowsingStatements, AreTheExactTextsWithTheirLayout) {
  namespace s = database::browsing_statements;
  EXPECT_EQ(s::schemas.size(), 176u);
  EXPECT_EQ(s::tables.size(), 151u);
  EXPECT_EQ(s::columns.size(), 144u);
  // Lines of eight blanks with trailing blanks where marked, and the closing four blanks.
  EXPECT_NE(s::schemas.find("\n        FROM information_schema.schemata \n"), std::string::npos);
  EXPECT_NE(s::schemas.find("'pg_%' \n        AND"), std::string::npos);
  EXPECT_NE(s::tables.find("\n        FROM information_schema.tables \n"), std::string::npos);
  EXPECT_TRUE(s::columns.ends_with("AND table_name = $2;\n\n    "));
  for (auto text : {s::schemas, s::tables, s::columns}) {
    EXPECT_TRUE(text.starts_with("\n        SELECT "));
    EXPECT_TRUE(text.ends_with("\n    "));
  }
}

// There is no connect call: every command, each with well-formed arguments, must stop at the
// connection guard with the same text.
TEST_F(Browsing, EveryCommandNeedsAConnection) {
  const std::pair<const char*, json> calls[] = {
      {"get_schemas", json::object()},
      {"get_tables", {{"schema", "public"}}},
      {"get_columns", {{"schema", "public"}, {"table", "t"}}},
      {"get_table_row_count", {{"schema", "public"}, {"table", "t"}}},
  };
  for (const auto& [name, args] : calls) {
    SCOPED_TRACE(name);
    const Answer a = app.call(name, args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "No hay una conexión Activa");
  }
}

// The filter is LIKE 'pg_%', where _ needs one character after "pg". pgdata matches, with d
// filling the _, while a schema named pg has nothing there and stays listed.
TEST_F(Browsing, SchemasLeaveOutTheCatalogueButKeepASchemaNamedPg) {
  db.exec("CREATE SCHEMA pg; CREATE SCHEMA pgdata; CREATE SCHEMA \"Mi Esquema\";");
  connect();
  const auto names = sorted(app.call("get_schemas"));
  EXPECT_EQ(names, (std::vector<std::string>{"Mi Esquema", "pg", "public"}))
      << "pgdata matches 'pg_%'; pg_catalog, pg_toast and information_schema are out";
}

// Only plain and partitioned tables are listed; views, materialized views and foreign tables are
// left out. An empty schema and a missing one both give an empty list, not a failure.
TEST_F(Browsing, TablesAreBaseTablesOnly) {
  db.exec(
      "CREATE SCHEMA s; CREATE SCHEMA vacio;"
      "CREATE TABLE s.uno(a int); CREATE TABLE s.\"Tabla Dos\"(a int);"
      "CREATE TABLE s.parted(a int) PARTITION BY RANGE (a);"
      "CREATE VIEW s.vista AS SELECT 1 AS a;"
      "CREATE MATERIALIZED VIEW s.mat AS SELECT 1 AS a;"
      "CREATE FOREIGN DATA WRAPPER nada; CREATE SERVER lejos FOREIGN DATA WRAPPER nada;"
      "CREATE FOREIGN TABLE s.ajena(a int) SERVER lejos;");
  connect();
  EXPECT_EQ(sorted(app.call("get_tables", {{"schema", "s"}})),
            (std::vector<std::string>{"Tabla Dos", "parted", "uno"}));
  EXPECT_EQ(sorted(app.call("get_tables", {{"schema", "vacio"}})), std::vector<std::string>{});
  EXPECT_EQ(sorted(app.call("get_tables", {{"schema", "no_existe"}})), std::vector<std::string>{});
  // s was created unquoted, so its stored name is lower case and "S" names nothing.
  EXPECT_EQ(sorted(app.call("get_tables", {{"schema", "S"}})), std::vector<std::string>{})
      << "the schema name is matched exactly";
}

// Two tables differ only in case: only the quoted Ventas's columns come back. A doubled quote
// inside an SQL name arrives as a single quote.
TEST_F(Browsing, ColumnsOfOneTable) {
  db.exec(
      "CREATE TABLE \"Ventas\"(id int, \"Monto Total\" numeric, \"dice \"\"hola\"\"\" text);"
      "CREATE TABLE ventas(otra int);");
  connect();
  EXPECT_EQ(sorted(app.call("get_columns", {{"schema", "public"}, {"table", "Ventas"}})),
            (std::vector<std::string>{"Monto Total", "dice \"hola\"", "id"}));
  EXPECT_EQ(sorted(app.call("get_columns", {{"schema", "public"}, {"table", "nada"}})),
            std::vector<std::string>{});
}

// Two tables' names differ only in letter case, one with three rows and one with one. A count of 3
// shows that the names reached the server quoted, embedded quote included.
TEST_F(Browsing, RowCountUsesTheNamesExactly) {
  db.exec(
      "CREATE SCHEMA \"Mi Esquema\";"
      "CREATE TABLE \"Mi Esquema\".\"Año \"\"x\"\" Tabla\"(a int);"
      "INSERT INTO \"Mi Esquema\".\"Año \"\"x\"\" Tabla\" SELECT generate_series(1, 3);"
      "CREATE TABLE \"Mi Esquema\".\"año \"\"x\"\" tabla\"(a int);"
      "INSERT INTO \"Mi Esquema\".\"año \"\"x\"\" tabla\" VALUES (1);");
  connect();
  const Answer count =
      app.call("get_table_row_count", {{"schema", "Mi Esquema"}, {"table", "Año \"x\" Tabla"}});
  ASSERT_TRUE(count.ok) << count.text;
  EXPECT_EQ(count.value(), 3);
}

// Empty names bring the server's "zero-length delimited identifier" error, which shows the names
// are sent as quoted identifiers. The server's text sits between single quotes after the fixed
// prefix, so every answer ends in a quote.
TEST_F(Browsing, RowCountFailuresCarryThePrefixAndTheServersText) {
  connect();
  struct Case {
    const char* schema;
    const char* table;
    const char* cause;
  };
  const Case cases[] = {
      {"public", "nope", "relation \"public.nope\" does not exist"},
      {"public", "", "zero-length delimited identifier"},
      {"", "t", "zero-length delimited identifier"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    const Answer a = app.call("get_table_row_count", {{"schema", c.schema}, {"table", c.table}});
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(starts_with(a.text, "Falló al tratar de contar las filas: 'ERROR:  ")) << a.text;
    EXPECT_NE(a.text.find(c.cause), std::string::npos) << a.text;
    EXPECT_EQ(a.text.back(), '\'');
  }
  // A failed count leaves the connection in place and usable for the next command.
  EXPECT_TRUE(app.call("get_schemas").ok) << "the connection stays";
}

// Argument errors name the key and the command in a fixed form, followed by the missing-key or
// wrong-type text after the colon.
TEST_F(Browsing, ArgumentsAreReadBeforeTheCommandRuns) {
  connect();
  const Answer missing = app.call("get_columns", {{"schema", "public"}});
  EXPECT_EQ(missing.text,
            "invalid args `table` for command `get_columns`: command get_columns missing required "
            "key table");
  const Answer wrong = app.call("get_tables", {{"schema", 5}});
  EXPECT_EQ(wrong.text,
            "invalid args `schema` for command `get_tables`: invalid type: integer `5`, expected a "
            "string");
}

}  // namespace
