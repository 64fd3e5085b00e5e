/*
 * Tests the column-cut command by calling database::cut_table_columns directly on a connected
 * state, then checking the tables it leaves, the statements the server logged for the command's
 * process, and the progress events it sent. Before each case the fixture builds origen, with a
 * mixed-case column and a column holding a double quote, and destino, whose single row 42 shows
 * whether an overwrite was undone. The helpers read tables back through the test's own connection,
 * apart from the command's. The last test drives the same command through the command runner to
 * check argument reading and the unconnected refusal.
 */
#include "database/mod/commands.hpp"
#include "support/command_runner.hpp"
#include "support/db_functions.hpp"
#include "support/direct_commands.hpp"
#include "support/test_database.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using database::ColumnCut;
using nlohmann::json;
using testing_support::failure_of;

// The server writes a tab after every line feed of a logged statement.
std::string untabbed(std::string log) {
  // Each match erases only the tab and the search goes on from the kept line feed, so
  // "a\n\tb\n\tc" becomes "a\nb\nc" and multi-line statements can be matched against their source
  // indentation.
  for (std::size_t at = log.find("\n\t"); at != std::string::npos; at = log.find("\n\t", at + 1))
    log.erase(at + 1, 1);
  return log;
}

class CutTableColumns : public ::testing::Test {
 protected:
  testing_support::TestDatabase db;
  // The command's own connection; its process id, connected.pid, is what the server log and
  // pg_stat_activity are filtered by.
  testing_support::ConnectedState connected{db};
  // Records each progress event the command emits; when on_emit is set it sees each event first,
  // and a text it returns makes the emit fail.
  testing_support::HookedEvents events;

  void SetUp() override {
    db.exec(R"(CREATE TABLE origen(id int, "Nombre" text, "a""b" real, extra text);
               INSERT INTO origen VALUES (1, 'uno', 1.5, 'x'), (2, 'dos', NULL, 'y');
               CREATE TABLE destino(viejo int); INSERT INTO destino VALUES (42);)");
  }

  std::string cut(ColumnCut c) {
    // Empty on success, otherwise the command's failure text.
    return failure_of(database::cut_table_columns(connected.turn(), events, std::move(c)));
  }

  std::string rows_of(const std::string& table) {
    // Rows are joined in their text form and sorted, so insertion order doesn't matter, e.g. "(1)
    // (2)"; coalesce turns an empty table into "" rather than NULL.
    return db.scalar("SELECT coalesce(string_agg(t::text, ' ' ORDER BY t::text), '') FROM " +
                     table + " t");
  }
  std::string columns_of(const std::string& table) {
    // The name is cast to regclass, so it follows SQL quoting and callers pass public."Corte
    // Nuevo" quoted; attnum > 0 drops system columns and attisdropped drops removed ones, leaving
    // live columns in declaration order.
    return db.scalar(
        "SELECT coalesce(string_agg(attname, ',' ORDER BY attnum), '') FROM pg_attribute "
        "WHERE attrelid = '" +
        table + "'::regclass AND attnum > 0 AND NOT attisdropped");
  }
  bool exists(const std::string& table) {
    // to_regclass yields NULL for a missing relation instead of raising, so a missing table gives
    // false, not an error.
    return db.scalar("SELECT to_regclass('" + table + "') IS NOT NULL") == "t";
  }
};

TEST_F(CutTableColumns, CopiesTheChosenColumnsInTheirOrderWithQuotedNames) {
  testing_support::ServerLog log;
  // The new table takes the given order, a"b then Nombre then id, and row 2's NULL real shows as
  // the empty first field of "(,dos,2)".
  EXPECT_EQ(cut({"public", "origen", "public", "Corte Nuevo", false, {"a\"b", "Nombre", "id"}}),
            "");
  EXPECT_EQ(columns_of(R"(public."Corte Nuevo")"), "a\"b,Nombre,id");
  EXPECT_EQ(rows_of(R"(public."Corte Nuevo")"), "(,dos,2) (1.5,uno,1)");
  const std::string sent = untabbed(log.since_of(connected.pid));
  // The logged CREATE is matched with its indentation, and each identifier is quoted with its
  // inner quote doubled.
  EXPECT_NE(sent.find("\n            CREATE TABLE \"public\".\"Corte Nuevo\" AS\n"
                      "            SELECT \"a\"\"b\", \"Nombre\", \"id\"\n"
                      "            FROM \"public\".\"origen\";\n    "),
            std::string::npos)
      << sent;
  // A successful cut sends exactly one progress event.
  EXPECT_EQ(events.sent(),
            std::vector<std::string>{R"(progress {"message":"Copiando tabla Tabla..."})"});
}

TEST_F(CutTableColumns, RefusesToOverwriteTheSourceComparedByteForByte) {
  testing_support::ServerLog log;
  // Overwriting a table with itself is refused before any statement: the log holds no DROP or
  // CREATE, no event is sent and origen keeps all four columns.
  EXPECT_EQ(cut({"public", "origen", "public", "origen", true, {"id"}}),
            "No puede sobrescribir la tabla de origen");
  const std::string sent = log.since_of(connected.pid);
  EXPECT_EQ(sent.find("DROP"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("CREATE"), std::string::npos) << sent;
  EXPECT_EQ(columns_of("origen"), "id,Nombre,a\"b,extra");
  EXPECT_TRUE(events.sent().empty());

  // Names that differ in case, or by a blank, name other tables and pass the test.
  db.exec(R"(CREATE TABLE "Origen"(z int); INSERT INTO "Origen" VALUES (7);)");
  // "Origen" and origen differ only in case, so the cut runs and origen becomes a copy holding
  // column z, the source of the cases below.
  EXPECT_EQ(cut({"public", "Origen", "public", "origen", true, {"z"}}), "");
  EXPECT_EQ(columns_of("origen"), "z");
  // The trailing blank makes a new table, holding origen's current row 7.
  EXPECT_EQ(cut({"public", "origen", "public", "origen ", true, {"z"}}), "");
  EXPECT_EQ(rows_of(R"("origen ")"), "(7)");
  db.exec("CREATE SCHEMA \"Public\"");
  // Schema "Public" is not public, so this also passes and copies row 7.
  EXPECT_EQ(cut({"public", "origen", "Public", "origen", true, {"z"}}), "");
  EXPECT_EQ(rows_of(R"("Public".origen)"), "(7)");
}

TEST_F(CutTableColumns, AnExistingTargetWithoutOverwriteFailsAndStaysUntouched) {
  // Without overwrite no DROP runs, so the CREATE fails on the existing name and destino keeps its
  // column and row.
  EXPECT_EQ(cut({"public", "origen", "public", "destino", false, {"id"}}),
            "Falló al tratar de copiar la tabla: 'ERROR:  relation \"destino\" already exists'");
  EXPECT_EQ(columns_of("destino"), "viejo");
  EXPECT_EQ(rows_of("destino"), "(42)");
}

TEST_F(CutTableColumns, AFailedCreateBringsTheDroppedTargetBack) {
  // With overwrite the DROP runs first; the CREATE then fails on the missing column and the
  // transaction's rollback brings destino's row 42 back.
  const std::string error = cut({"public", "origen", "public", "destino", true, {"id", "nope"}});
  EXPECT_EQ(
      error.rfind("Falló al tratar de copiar la tabla: 'ERROR:  column \"nope\" does not exist", 0),
      0u)
      << error;
  EXPECT_EQ(rows_of("destino"), "(42)");
  // The connection is usable and outside any transaction afterwards.
  EXPECT_EQ(cut({"public", "origen", "public", "destino", true, {"id"}}), "");
  EXPECT_EQ(rows_of("destino"), "(1) (2)");
}

TEST_F(CutTableColumns, TheProgressTextFallsAfterTheDropAndBeforeTheCreate) {
  // At the moment of sending, the command's backend has run the DROP (or only BEGIN), inside
  // its open transaction, and not yet the CREATE.
  std::vector<std::string> last_statement;
  // Runs at the moment the progress event is emitted and reads the command's backend from the
  // other connection; returning nullopt lets the emit succeed.
  events.on_emit = [&](const std::string&) -> std::optional<std::string> {
    last_statement.push_back(
        db.scalar("SELECT state || ': ' || query FROM pg_stat_activity "
                  "WHERE pid = " +
                  std::to_string(connected.pid)));
    return std::nullopt;
  };
  EXPECT_EQ(cut({"public", "origen", "public", "destino", true, {"id"}}), "");
  EXPECT_EQ(cut({"public", "origen", "public", "otro", false, {"id"}}), "");
  // With overwrite the last statement before the event is the DROP, without it only BEGIN, and in
  // both the backend is idle inside its transaction, so the CREATE always comes after the event.
  EXPECT_EQ(last_statement, (std::vector<std::string>{
                                R"(idle in transaction: DROP TABLE IF EXISTS "public"."destino")",
                                "idle in transaction: BEGIN"}));
}

TEST_F(CutTableColumns, ARefusedProgressEventRollsTheDropBack) {
  // A text from on_emit makes the command fail with that text prefixed; since the event falls
  // inside the transaction, the DROP is rolled back (42 stays) and no CREATE leaves nuevo.
  events.on_emit = [](const std::string&) { return std::optional<std::string>("sin ventana"); };
  EXPECT_EQ(cut({"public", "origen", "public", "destino", true, {"id"}}),
            "Error al enviar evento: sin ventana");
  EXPECT_EQ(rows_of("destino"), "(42)");
  EXPECT_EQ(cut({"public", "origen", "public", "nuevo", false, {"id"}}),
            "Error al enviar evento: sin ventana");
  EXPECT_FALSE(exists("nuevo"));
}

TEST_F(CutTableColumns, AnEmptyColumnListReachesTheServerAsItIs) {
  testing_support::ServerLog log;
  // PostgreSQL accepts a SELECT without columns: the new table has the rows and no column.
  EXPECT_EQ(cut({"public", "origen", "public", "vacia", false, {}}), "");
  const std::string sent = untabbed(log.since_of(connected.pid));
  // The SELECT line carries no column list, only the trailing blank.
  EXPECT_NE(sent.find("\n            SELECT \n            FROM \"public\".\"origen\";"),
            std::string::npos)
      << sent;
  EXPECT_EQ(columns_of("vacia"), "");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM vacia"), "2");
}

TEST_F(CutTableColumns, OtherFailuresCarryTheServersText) {
  EXPECT_EQ(
      cut({"public", "no_existe", "public", "x", false, {"id"}}),
      "Falló al tratar de copiar la tabla: 'ERROR:  relation \"public.no_existe\" does not "
      "exist\nLINE 4:             FROM \"public\".\"no_existe\";\n                         ^'");
  EXPECT_EQ(
      cut({"public", "origen", "no_existe", "x", true, {"id"}})
          .rfind("Falló al tratar de copiar la tabla: 'ERROR:  schema \"no_existe\" does not exist",
                 0),
      0u);
}

TEST(CutTableColumnsCommand, ReadsItsArgumentsInOrderAndAnswersNull) {
  testing_support::TestDatabase db;
  db.exec("CREATE TABLE origen(id int); INSERT INTO origen VALUES (5);");
  testing_support::CommandRunner app;
  const json arguments = {{"sourceSchema", "public"}, {"sourceTable", "origen"},
                          {"newSchema", "public"},    {"newTable", "copia"},
                          {"overwrite", false},       {"columns", json::array({"id"})}};
  // Before any connection the guard refuses with its own text.
  const auto unconnected = app.call("cut_table_columns", arguments);
  EXPECT_EQ(unconnected.text, "No hay una conexión Activa");

  ASSERT_TRUE(app.call("database_connect",
                       {{"connectionDetails", testing_support::details_json(db.details())}})
                  .ok);
  json bad = arguments;
  // A wrongly typed overwrite is the error reported although columns is missing too, and nothing
  // is created.
  bad["overwrite"] = "no";
  bad.erase("columns");
  EXPECT_EQ(app.call("cut_table_columns", bad).text,
            "invalid args `overwrite` for command `cut_table_columns`: invalid type: string "
            "\"no\", expected a boolean");
  EXPECT_EQ(db.scalar("SELECT to_regclass('copia') IS NULL"), "t");

  const auto done = app.call("cut_table_columns", arguments);
  ASSERT_TRUE(done.ok) << done.text;
  // Success answers JSON null.
  EXPECT_EQ(done.text, "null");
  EXPECT_EQ(db.scalar("SELECT id FROM copia"), "5");
}

}  // namespace
