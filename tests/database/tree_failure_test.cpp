/*
 * Checks that a tree command whose step fails answers that step's text followed by the server's
 * message in quotes, sends progress texts only up to the failing step, rolls back so the report of
 * an earlier successful command stays, and leaves the lock free. TreeFailures first runs a
 * successful C4.5 training on weather and keeps its report. check() then, for each case, applies
 * the breakage SQL, reconnects, runs one command and verifies it, runs the undo and reinstalls the
 * functions, so no case sees another's breakage. The other tests use the same setup for unreadable
 * report rows, an empty report and a COMMIT that a deferred trigger refuses.
 */
#include "support/tree_fixture.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using testing_support::Answer;
using namespace testing_support::tree_progress;

// rfind from position 0 can only match at the start, so the result is 0 exactly when text begins
// with prefix; an empty prefix always matches.
bool starts_with(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// A function of algoritmos_arbol replaced by one with the same signature that fails with a
// message naming it.
std::string failing(const std::string& signature, const std::string& returns = "void") {
  // CREATE OR REPLACE with the same signature replaces the installed function instead of adding an
  // overload; PostgreSQL refuses to change an existing function's return type that way, so a
  // function that returns something other than void must be given its own type in returns.
  return "CREATE OR REPLACE FUNCTION algoritmos_arbol." + signature + " RETURNS " + returns +
         " LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'fallo provocado'; END $$;";
}

// Signature of the C4.5 function, replaced in the J48 tree case; that case fails with the J48
// text, so a C4.5 command's tree step calls it.
const std::string kC45 =
    "crear_arbol_c45(tabla text, atributo text, esquema text, min_objetos bigint, "
    "factor_confianza float8)";

// One command that must fail; progress lists every text sent before the failure, ending with the
// text of the failing step itself.
struct FailureCase {
  const char* label;
  std::string breakage;  // SQL run before the command, undone by reinstalling db/
  std::string undo;      // what reinstalling does not undo
  const char* command;
  json args;
  std::string prefix;  // the step's text before the server's message
  std::vector<std::string> progress;
};

class TreeFailures : public testing_support::TreeTest {
 protected:
  // Returns after a fatal base failure so no command runs without a working fixture; the first
  // answer must equal what it stored, so previous_ is known to be a real report.
  void SetUp() override {
    TreeTest::SetUp();
    if (HasFatalFailure()) return;
    const Answer first = app.call("evaluation_training_table", weather_c45());
    ASSERT_TRUE(first.ok) << first.text;
    previous_ = stored_report();
    ASSERT_EQ(first.value(), previous_);
  }

  // C4.5 on weather: the command SetUp runs first and that most cases repeat.
  static json weather_c45() { return settings("C4.5", "weather", "play", "public", 2, 0.25); }

  // Each case breaks one thing, runs one command on a fresh connection, then puts the functions
  // back. The report of the first, successful command must survive every failure.
  void check(const std::vector<FailureCase>& cases) {
    // Each case starts from the real functions, because the previous case's undo and reinstall ran
    // before this breakage; reconnect() puts the command on a fresh session.
    for (const FailureCase& c : cases) {
      SCOPED_TRACE(c.label);
      db.exec(c.breakage);
      reconnect();
      app.clear_progress();
      const Answer answer = app.call(c.command, c.args);
      EXPECT_FALSE(answer.ok);
      EXPECT_TRUE(starts_with(answer.text, c.prefix)) << answer.text;
      EXPECT_NE(answer.text.find("fallo provocado"), std::string::npos) << answer.text;
      // The server's message is quoted after the step's text, so the answer ends in a closing
      // quote.
      EXPECT_EQ(answer.text.back(), '\'');
      EXPECT_EQ(app.progress(), c.progress);
      // The clearing that ran before the failing step is rolled back too, so the first report is
      // still stored.
      EXPECT_EQ(stored_report(), previous_);
      EXPECT_TRUE(lock_is_free());
      // The undo runs before the reinstall; only the clearing case has one, for the trigger that
      // reinstalling leaves in place.
      if (!c.undo.empty()) db.exec(c.undo);
      testing_support::install_db_functions(db);
    }
  }

  // Report text left by SetUp's successful command, expected after every failure.
  std::string previous_;
};

// Cases follow each command's steps in order. Cross validation names the algorithm by its code
// (c45, id3) in the error text but as given in the progress text. Tree information fails under the
// same text as tree text: both run in one step that has a single progress text.
TEST_F(TreeFailures, AFailingStepEndsWithItsTextAndRollsBack) {
  const json weather_id3 = settings("ID3", "weather", "play", "public");
  const json other = {{"evaluationTable", "weather"}, {"evaluationSchema", "public"}};
  const json predict = with(weather_c45(), with(other, {{"instancesAmount", 2}}));
  check({
      {"clearing",
       "CREATE FUNCTION public.no_borrar() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE "
       "EXCEPTION 'fallo provocado'; END $$; CREATE TRIGGER no_borrar INSTEAD OF DELETE ON "
       "algoritmos_arbol.textos_evaluacion FOR EACH ROW EXECUTE FUNCTION public.no_borrar();",
       "DROP TRIGGER no_borrar ON algoritmos_arbol.textos_evaluacion;",
       "evaluation_training_table",
       weather_c45(),
       "Fallo al tratar de eliminar textos de ejecución anterior: 'ERROR:  fallo provocado",
       {kClearing}},
      {"J48 tree",
       failing(kC45),
       "",
       "evaluation_training_table",
       weather_c45(),
       "Fallo al tratar de crear el arbol J48: 'ERROR:  fallo provocado",
       {kClearing, kJ48}},
      {"ID3 tree",
       failing("crear_arbol_id3(tabla text, atributo text, esquema text)"),
       "",
       "evaluation_specific_table",
       with(weather_id3, other),
       "Fallo al tratar de crear el arbol ID3: 'ERROR:  fallo provocado",
       {kClearing, kId3}},
      {"evaluation",
       failing("evaluar_tabla(tabla text, esquema text)"),
       "",
       "evaluation_training_table",
       weather_c45(),
       "Fallo al tratar de evaluar el arbol: 'ERROR:  fallo provocado",
       {kClearing, kJ48, kEvaluating}},
      {"report",
       failing("mostrar()"),
       "",
       "evaluation_specific_table",
       with(weather_c45(), other),
       "Fallo al tratar de crear los textos de evaluación: 'ERROR:  fallo provocado",
       {kClearing, kJ48, kEvaluating, kGenerating}},
      {"reading",
       "CREATE FUNCTION public.ilegible(v text) RETURNS text LANGUAGE plpgsql AS $$ BEGIN RAISE "
       "EXCEPTION 'fallo provocado'; END $$; CREATE OR REPLACE VIEW "
       "algoritmos_arbol.textos_evaluacion AS SELECT public.ilegible(valor) AS valor FROM "
       "algoritmos_arbol.textos_evaluacion_filas ORDER BY orden;",
       "",
       "evaluation_training_table",
       weather_c45(),
       "Fallo al tratar Obtener el resultado: 'ERROR:  fallo provocado",
       {kClearing, kJ48, kEvaluating, kGenerating, kReading}},
      {"split",
       failing("dividir_tabla(tabla text, esquema text, porcentaje int4)",
               "TABLE (parte text, nombre text, filas bigint)"),
       "",
       "evaluation_percentage_split",
       with(weather_c45(), {{"percentage", 50}}),
       "Fallo al tratar de dividir las tablas: 'ERROR:  fallo provocado",
       {kClearing, "Dividiendo Tabla..."}},
      {"cross validation, C4.5 named by its code",
       failing("cross_validation(tabla text, atributo text, esquema text, algoritmo text, "
               "parametros text, particiones bigint)"),
       "",
       "evaluation_crossfold_validation",
       with(weather_c45(), {{"foldNumber", 2}}),
       "Fallo al tratar de evaluar el arbol c45 con Crossfold Validation: 'ERROR:  fallo provocado",
       {kClearing, "Evaluando Arbol C4.5 con Crossfold Validation..."}},
      {"cross validation, ID3",
       failing("cross_validation(tabla text, atributo text, esquema text, algoritmo text, "
               "parametros text, particiones bigint)"),
       "",
       "evaluation_crossfold_validation",
       with(weather_id3, {{"foldNumber", 2}}),
       "Fallo al tratar de evaluar el arbol id3 con Crossfold Validation: 'ERROR:  fallo provocado",
       {kClearing, "Evaluando Arbol ID3 con Crossfold Validation..."}},
      {"tree text",
       failing("mostrar_arbol()"),
       "",
       "predict_table_values",
       predict,
       "Fallo al tratar de crear los textos de evaluación: 'ERROR:  fallo provocado",
       {kClearing, kJ48, "Creando textos de evaluación para el arbol..."}},
      {"tree information, no progress text of its own",
       failing("mostrar_info_arbol()"),
       "",
       "predict_table_values",
       predict,
       "Fallo al tratar de crear los textos de evaluación: 'ERROR:  fallo provocado",
       {kClearing, kJ48, "Creando textos de evaluación para el arbol..."}},
      {"prediction",
       failing("predecir_tabla(tabla text, esquema text, instancias bigint)"),
       "",
       "predict_table_values",
       predict,
       "Fallo al tratar de predecir la tabla: 'ERROR:  fallo provocado",
       {kClearing, kJ48, "Creando textos de evaluación para el arbol...",
        "Prediciendo valores de la tabla..."}},
  });
}

// A NULL or a non-text valor cannot be part of the report: the reading step fails with its own
// text and the transaction is rolled back like on any other failure.
TEST_F(TreeFailures, AReportRowThatIsNotTextFailsTheReading) {
  struct Case {
    const char* label;
    std::string breakage;
    std::string text;
  };
  // The NULL case drops NOT NULL so mostrar() can store 'uno' and then NULL, and the error counts
  // rows from 1. Nothing is undone between cases, so in the integer case the NULL row is still
  // produced, yet the column's type is what gets refused.
  const std::vector<Case> cases = {
      {"NULL in the second row",
       "ALTER TABLE algoritmos_arbol.textos_evaluacion_filas ALTER COLUMN valor DROP NOT NULL;"
       "CREATE OR REPLACE FUNCTION algoritmos_arbol.mostrar() RETURNS void LANGUAGE sql AS $$ "
       "INSERT INTO algoritmos_arbol.textos_evaluacion_filas (valor) VALUES ('uno'), (NULL) $$;",
       "Fallo al tratar Obtener el resultado: la fila 2 de algoritmos_arbol.textos_evaluacion "
       "tiene un valor NULL"},
      {"an integer valor",
       "DROP VIEW algoritmos_arbol.textos_evaluacion; CREATE VIEW "
       "algoritmos_arbol.textos_evaluacion AS SELECT length(valor) AS valor FROM "
       "algoritmos_arbol.textos_evaluacion_filas ORDER BY orden;",
       "Fallo al tratar Obtener el resultado: la columna valor de "
       "algoritmos_arbol.textos_evaluacion no se puede leer como texto (tipo con OID 23)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    db.exec(c.breakage);
    reconnect();
    const Answer answer = app.call("evaluation_training_table", weather_c45());
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, c.text);
    EXPECT_EQ(stored_report(), previous_);
    EXPECT_TRUE(lock_is_free());
  }
}

TEST_F(TreeFailures, AnEmptyReportIsTheEmptyText) {
  // A body that is a bare SELECT stores no rows, so reading yields no lines and the command
  // succeeds with the empty text.
  db.exec(
      "CREATE OR REPLACE FUNCTION algoritmos_arbol.mostrar() RETURNS void LANGUAGE sql AS "
      "$$ SELECT $$;");
  reconnect();
  const Answer answer = app.call("evaluation_training_table", weather_c45());
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.value(), "");
  EXPECT_EQ(stored_report(), "");  // the clearing was committed
}

// A COMMIT that a deferred check refuses; and the same command after the server ended the
// session: it is opened again before anything is sent, so the command runs all its steps on the
// new one and meets the same refusal. (The text of a BEGIN that fails is the frame's own, held
// by connection_lost_test.)
TEST_F(TreeFailures, ACommitFailureHasItsOwnTextAlsoOnASessionOpenedAgain) {
  // Deferred to COMMIT, the trigger lets every step succeed, so all five progress texts are sent;
  // only the commit fails, and it rolls back.
  db.exec(
      "CREATE FUNCTION public.no_confirmar() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE "
      "EXCEPTION 'fallo provocado al confirmar'; END $$; CREATE CONSTRAINT TRIGGER no_confirmar "
      "AFTER INSERT ON algoritmos_arbol.textos_evaluacion_filas DEFERRABLE INITIALLY DEFERRED "
      "FOR EACH ROW EXECUTE FUNCTION public.no_confirmar();");
  reconnect();
  for (const bool terminated : {false, true}) {
    SCOPED_TRACE(terminated ? "after the session was terminated" : "on the session it had");
    if (terminated) {
      db.exec("SELECT pg_terminate_backend(" + std::to_string(pid) + ")");
      bool gone = false;
      for (int i = 0; i < 200 && !gone; ++i) {
        // Signal 0 only tests whether the process exists, and ESRCH means it is gone; the loop
        // waits at most 200 × 25 ms = 5 s.
        gone = ::kill(pid, 0) != 0 && errno == ESRCH;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      ASSERT_TRUE(gone) << "the server process still runs";
    }
    app.clear_progress();
    const Answer commit = app.call("evaluation_training_table", weather_c45());
    EXPECT_FALSE(commit.ok);
    EXPECT_TRUE(starts_with(commit.text,
                            "Error tratando de completar la transacción 'ERROR:  "
                            "fallo provocado al confirmar"))
        << commit.text;
    EXPECT_EQ(commit.text.back(), '\'');
    EXPECT_EQ(app.progress(),
              (std::vector<std::string>{kClearing, kJ48, kEvaluating, kGenerating, kReading}));
    EXPECT_EQ(stored_report(), previous_);
  }
}

}  // namespace
