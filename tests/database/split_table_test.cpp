/*
 * Tests the divide_table_manual command, which splits a source table into a training and a test
 * table through the database function algoritmos_arbol.dividir_tabla_con_nombre. Some tests go
 * through CommandRunner, with JSON arguments built by split_args and a connection made by
 * database_connect; others call database::divide_table_manual directly with a connected state and
 * hooked events. recording_function replaces the real function with one that logs its arguments
 * into llamadas and returns a chosen number of rows, so the tests can see what was bound, when the
 * call happened and how the row count decides the answer.
 */
#include "database/mod/commands.hpp"
#include "support/command_runner.hpp"
#include "support/db_functions.hpp"
#include "support/direct_commands.hpp"
#include "support/test_database.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using database::NamedSplit;
using nlohmann::json;
using testing_support::Answer;

// Maps each NamedSplit field to the JSON key the command reads, so a brace list in NamedSplit's
// field order becomes a full argument object.
json split_args(const NamedSplit& s) {
  return json{{"sourceSchema", s.source_schema},
              {"sourceTable", s.source_table},
              {"trainingSchema", s.training_schema},
              {"trainingTable", s.training_table},
              {"testSchema", s.test_schema},
              {"testTable", s.test_table},
              {"overwrite", s.overwrite},
              {"percentage", s.percentage}};
}

// The same call contract as the real function, recording what it was given in the table
// "llamadas" and answering the given number of rows.
std::string recording_function(int rows) {
  // The row count is spliced into generate_series, so recording_function(0) returns no rows and
  // recording_function(3) returns three.
  return R"(
    CREATE OR REPLACE FUNCTION algoritmos_arbol.dividir_tabla_con_nombre(
        tabla text, esquema text, porcentaje int4,
        esquema_entrenamiento text, tabla_entrenamiento text,
        esquema_prueba text, tabla_prueba text, sobrescribir boolean)
    RETURNS TABLE (parte text, nombre text, filas bigint) LANGUAGE plpgsql AS $$
    BEGIN
      INSERT INTO public.llamadas VALUES (tabla, esquema, porcentaje, esquema_entrenamiento,
          tabla_entrenamiento, esquema_prueba, tabla_prueba, sobrescribir);
      RETURN QUERY SELECT 'parte'::text, 'nombre'::text, g::bigint
                   FROM generate_series(1, )" +
         std::to_string(rows) + R"() g;
    END $$;)";
}

class DivideTableManual : public ::testing::Test {
 protected:
  testing_support::TestDatabase db;

  // Schema "Entreno" and table "Datos Q" need quoting in SQL, so the command must quote
  // identifiers; the source has 20 rows, half 'par' and half 'impar'.
  void SetUp() override {
    testing_support::install_db_functions(db);
    db.exec(R"(CREATE SCHEMA "Entreno"; CREATE SCHEMA prueba;
               CREATE TABLE "Datos Q"(id int, clase text);
               INSERT INTO "Datos Q" SELECT g, CASE WHEN g % 2 = 0 THEN 'par' ELSE 'impar' END
               FROM generate_series(1, 20) g;
               CREATE TABLE llamadas(tabla text, esquema text, porcentaje int4, esquema_e text,
                   tabla_e text, esquema_p text, tabla_p text, sobrescribir boolean);)");
  }
};

TEST_F(DivideTableManual, TheRealFunctionWritesBothTablesAndTheAnswerIsOk) {
  testing_support::CommandRunner app;
  ASSERT_TRUE(app.call("database_connect",
                       {{"connectionDetails", testing_support::details_json(db.details())}})
                  .ok);
  const Answer done =
      app.call("divide_table_manual",
               split_args({"public", "Datos Q", "Entreno", "Tabla E", "prueba", "t_p", false, 70}));
  ASSERT_TRUE(done.ok) << done.text;
  EXPECT_EQ(done.text, "\"ok\"");
  // 70 percent of 20 rows gives 14 training rows and 6 test rows.
  EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "Entreno"."Tabla E")"), "14");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM prueba.t_p"), "6");
  // Every source row lands in exactly one part, and the source is unchanged.
  EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM (SELECT * FROM "Entreno"."Tabla E" UNION
                         SELECT * FROM prueba.t_p EXCEPT SELECT * FROM "Datos Q") x)"),
            "0");
  EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "Datos Q")"), "20");

  // Existing targets without overwrite: the function's own refusal, inside the split's text.
  const Answer again =
      app.call("divide_table_manual",
               split_args({"public", "Datos Q", "Entreno", "Tabla E", "prueba", "t_p", false, 70}));
  EXPECT_FALSE(again.ok);
  // rfind at position 0 checks a prefix, so the function's own error text may follow it.
  EXPECT_EQ(again.text.rfind("Falló al tratar de dividir la tabla: 'ERROR:  ", 0), 0u)
      << again.text;
}

TEST_F(DivideTableManual, BindsTheEightValuesInTheirOrderAndSendsTheProgressFirst) {
  db.exec(recording_function(1));
  testing_support::ConnectedState connected{db};
  testing_support::HookedEvents events;
  std::string calls_at_emit;
  // Counts llamadas at the moment the progress event is sent; returning nullopt lets the send
  // succeed.
  events.on_emit = [&](const std::string&) -> std::optional<std::string> {
    calls_at_emit = db.scalar("SELECT count(*) FROM llamadas");
    return std::nullopt;
  };
  // The percentage is not range-checked: 150 reaches the function unchanged.
  const NamedSplit split{"esq'O", "tabla \"O\"", "esq E", "tabla E", "esq P", "tabla P", true, 150};
  EXPECT_EQ(
      testing_support::run_async(database::divide_table_manual(connected.turn(), events, split)),
      "ok");
  // Zero calls at emit time shows the progress event goes out before the function is called.
  EXPECT_EQ(calls_at_emit, "0");
  EXPECT_EQ(events.sent(),
            std::vector<std::string>{R"(progress {"message":"Dividiendo Tabla..."})"});
  const NamedSplit other{"a", "b", "c", "d", "e", "f", false, -3};
  EXPECT_EQ(
      testing_support::run_async(database::divide_table_manual(connected.turn(), events, other)),
      "ok");
  // llamadas stores tabla before esquema, so source table and schema appear swapped against
  // NamedSplit's order; quotes, spaces and the percentages 150 and -3 arrive unchanged, and the
  // booleans read t and f.
  EXPECT_EQ(
      db.scalar("SELECT string_agg(concat_ws('|', tabla, esquema, porcentaje, esquema_e, "
                "tabla_e, esquema_p, tabla_p, sobrescribir), ' ; ' ORDER BY ctid) FROM llamadas"),
      "tabla \"O\"|esq'O|150|esq E|tabla E|esq P|tabla P|t ; b|a|-3|c|d|e|f|f");
}

TEST_F(DivideTableManual, ARefusedProgressEventLeavesTheFunctionUncalled) {
  db.exec(recording_function(1));
  testing_support::ConnectedState connected{db};
  testing_support::HookedEvents events;
  // A returned string counts as a failed send, and its text ends up in the command's error.
  events.on_emit = [](const std::string&) { return std::optional<std::string>("cerrada"); };
  EXPECT_EQ(testing_support::failure_of(database::divide_table_manual(
                connected.turn(), events,
                {"public", "Datos Q", "public", "e", "public", "p", false, 50})),
            "Error al enviar evento: cerrada");
  // The function was never called, so nothing was logged.
  EXPECT_EQ(db.scalar("SELECT count(*) FROM llamadas"), "0");
}

TEST_F(DivideTableManual, AFunctionWithoutRowsFailsAlthoughItsWorkIsCommitted) {
  db.exec(recording_function(0));
  testing_support::CommandRunner app;
  ASSERT_TRUE(app.call("database_connect",
                       {{"connectionDetails", testing_support::details_json(db.details())}})
                  .ok);
  const Answer failed =
      app.call("divide_table_manual",
               split_args({"public", "Datos Q", "public", "e", "public", "p", false, 50}));
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text,
            "Falló al tratar de dividir la tabla: 'la consulta no devolvió ninguna fila'");
  // The function's insert into llamadas stays although the command reports failure.
  EXPECT_EQ(db.scalar("SELECT count(*) FROM llamadas"), "1");

  // Several rows are fine: only the first is waited for, and none is read.
  db.exec(recording_function(3));
  const Answer done =
      app.call("divide_table_manual",
               split_args({"public", "Datos Q", "public", "e", "public", "p", false, 50}));
  EXPECT_EQ(done.text, "\"ok\"");
}

TEST_F(DivideTableManual, ArgumentsAreReadInTableOrder) {
  testing_support::CommandRunner app;
  json args = split_args({"public", "Datos Q", "public", "e", "public", "p", false, 50});
  // Both fields are now invalid; the answer names only overwrite, so overwrite is checked before
  // percentage.
  args["percentage"] = 12.5;
  args["overwrite"] = nullptr;
  EXPECT_EQ(app.call("divide_table_manual", args).text,
            "invalid args `overwrite` for command `divide_table_manual`: invalid type: null, "
            "expected a boolean");
  args["overwrite"] = true;
  EXPECT_EQ(app.call("divide_table_manual", args).text,
            "invalid args `percentage` for command `divide_table_manual`: invalid type: floating "
            "point `12.5`, expected i32");
  args["percentage"] = 50;
  // With valid arguments the command reaches the connection check, and this runner never
  // connected.
  EXPECT_EQ(app.call("divide_table_manual", args).text, "No hay una conexión Activa");
}

}  // namespace
