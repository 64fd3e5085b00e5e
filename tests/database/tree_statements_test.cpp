/*
 * Checks, statement by statement, the SQL that each tree command sends to the server, in the order
 * it arrives. Each case calls one command through the app and compares the resulting
 * prepared_statements() with the exact texts the case expects, so every space, newline and
 * semicolon counts. The builders below build those texts, and the fixture adds a schema and a
 * table whose names contain single quotes so that the test can check how the names are quoted.
 */
#include "support/tree_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nlohmann::json;
using testing_support::Answer;

// The fixed one-line statements, written out here on their own.
const std::string kClear = "DELETE FROM algoritmos_arbol.textos_evaluacion";
const std::string kShow = "SELECT * FROM algoritmos_arbol.mostrar()";
const std::string kRead = "SELECT valor FROM algoritmos_arbol.textos_evaluacion";
// Unlike the one-line statements above, these two begin with a newline and end with indentation,
// and the test compares them with those bytes exactly.
const std::string kShowTree =
    "\n          SELECT * FROM algoritmos_arbol.mostrar_arbol();\n        ";
const std::string kShowInfo =
    "\n          SELECT * FROM algoritmos_arbol.mostrar_info_arbol();\n        ";

// The third line of a tree call is the only one that changes.
std::string c45(const std::string& arguments) {
  // Only the argument text varies. The newlines and runs of spaces around it are part of the
  // expected text, so a change in the command's layout changes this string too.
  return "\n            SELECT * FROM\n            algoritmos_arbol.crear_arbol_c45(\n"
         "                " +
         arguments + "\n            )\n        ";
}
std::string id3(const std::string& arguments) {
  return "\n            SELECT * FROM\n            algoritmos_arbol.crear_arbol_id3(\n"
         "                " +
         arguments + "\n            )\n        ";
}
// evaluate and cross keep their arguments on the line of the function name and end with ");",
// while c45, id3 and split put them on a line of their own.
std::string evaluate(const std::string& arguments) {
  return "\n            SELECT * FROM\n            algoritmos_arbol.evaluar_tabla(" + arguments +
         ");\n            ";
}
std::string split(const std::string& arguments) {
  return "\n                SELECT * FROM algoritmos_arbol.dividir_tabla(\n                    " +
         arguments + "\n                );\n            ";
}
std::string cross(const std::string& arguments) {
  return "\n                SELECT * FROM algoritmos_arbol.cross_validation(" + arguments +
         ");\n            ";
}

// command and args go to app.call unchanged. statements must equal the whole list afterwards, with
// nothing before or after it.
struct StatementCase {
  const char* label;
  const char* command;
  json args;
  std::vector<std::string> statements;  // in the order the server first received them
};

class TreeStatements : public testing_support::TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    // Without this check, a failure in the base fixture's setup would be followed by statements
    // against a database that may not be there.
    if (HasFatalFailure()) return;
    db.exec(R"(CREATE SCHEMA "esq'uno")");
    // Gives the quoted cases a real table: the weather data under the schema "esq'uno" and the
    // table "O'Neil".
    copy_table("weather", R"("esq'uno"."O'Neil")");
  }

  void check(const std::vector<StatementCase>& cases) {
    for (const StatementCase& c : cases) {
      SCOPED_TRACE(c.label);
      // Each case starts on a fresh connection, and its list must hold only its own statements,
      // none from an earlier case.
      reconnect();
      const Answer answer = app.call(c.command, c.args);
      EXPECT_TRUE(answer.ok) << answer.text;
      EXPECT_EQ(prepared_statements(), c.statements);
    }
  }
};

TEST_F(TreeStatements, EveryCommandSendsItsExactTexts) {
  // The iris settings yield 2 and 0.25 as C4.5's minimum objects and confidence factor in every
  // case built from them.
  const json iris = settings("C4.5", "iris", "clase", "public");
  // Names are quoted by doubling each single quote, so O'Neil becomes 'O''Neil'. The split part
  // names are built first and then quoted: esq'uno_O'Neil_e70 is sent as 'esq''uno_O''Neil_e70',
  // in schema algoritmos_arbol_datos. A cross validation sends C4.5's parameters as one quoted
  // text, ', 3, 0.0000001', and ID3's as ''. An instancesAmount of -1 is passed on as -1.
  check({
      {"training table, C4.5 with 2 and 0.25",
       "evaluation_training_table",
       iris,
       {kClear, c45("'iris', 'clase', 'public', 2, 0.25"), evaluate("'iris', 'public'"), kShow,
        kRead}},
      {"specific table, ID3, quotes in the table and the schema",
       "evaluation_specific_table",
       with(settings("ID3", "O'Neil", "play", "esq'uno"),
            {{"evaluationTable", "weather"}, {"evaluationSchema", "public"}}),
       {kClear, id3("'O''Neil', 'play', 'esq''uno'"), evaluate("'weather', 'public'"), kShow,
        kRead}},
      {"percentage split 70, quotes inside the part names, confidence 1.0 written 1",
       "evaluation_percentage_split",
       with(settings("C4.5", "O'Neil", "play", "esq'uno", 1, 1.0), {{"percentage", 70}}),
       {kClear, split("'O''Neil', 'esq''uno', '70'"),
        c45("'esq''uno_O''Neil_e70', 'play', 'algoritmos_arbol_datos', 1, 1"),
        evaluate("'esq''uno_O''Neil_p30', 'algoritmos_arbol_datos'"), kShow, kRead}},
      {"percentage split of iris by 70",
       "evaluation_percentage_split",
       with(iris, {{"percentage", 70}}),
       {kClear, split("'iris', 'public', '70'"),
        c45("'public_iris_e70', 'clase', 'algoritmos_arbol_datos', 2, 0.25"),
        evaluate("'public_iris_p30', 'algoritmos_arbol_datos'"), kShow, kRead}},
      {"cross validation, C4.5 with 3 and 0.0000001",
       "evaluation_crossfold_validation",
       with(settings("C4.5", "iris", "clase", "public", 3, 0.0000001), {{"foldNumber", 10}}),
       {kClear, cross("'iris', 'clase', 'public', 'c45', ', 3, 0.0000001', 10"), kShow, kRead}},
      {"cross validation, ID3 takes no extra parameters",
       "evaluation_crossfold_validation",
       with(settings("ID3", "weather", "play", "public"), {{"foldNumber", 2}}),
       {kClear, cross("'weather', 'play', 'public', 'id3', '', 2"), kShow, kRead}},
      {"prediction of 5 instances",
       "predict_table_values",
       with(iris,
            {{"evaluationTable", "iris"}, {"evaluationSchema", "public"}, {"instancesAmount", 5}}),
       {kClear, c45("'iris', 'clase', 'public', 2, 0.25"), kShowTree, kShowInfo,
        "SELECT * FROM algoritmos_arbol.predecir_tabla('iris', 'public', 5)", kRead}},
      {"prediction of every instance, ID3 on a quoted table",
       "predict_table_values",
       with(settings("ID3", "O'Neil", "play", "esq'uno"), {{"evaluationTable", "O'Neil"},
                                                           {"evaluationSchema", "esq'uno"},
                                                           {"instancesAmount", -1}}),
       {kClear, id3("'O''Neil', 'play', 'esq''uno'"), kShowTree, kShowInfo,
        "SELECT * FROM algoritmos_arbol.predecir_tabla('O''Neil', 'esq''uno', -1)", kRead}},
  });
}

// Only "ID3" exactly selects ID3; everything else is C4.5, with its parameters.
TEST_F(TreeStatements, TheAlgorithmIsComparedByteForByte) {
  std::vector<StatementCase> cases;
  // Lowercase, mixed case, a trailing or leading blank, and the empty string all fall to C4.5.
  // Each spelling is checked once by a training run and once by a cross validation.
  for (const char* algorithm : {"id3", "Id3", "ID3 ", " ID3", "C4.5", ""}) {
    cases.push_back({algorithm,
                     "evaluation_training_table",
                     settings(algorithm, "weather", "play", "public", 2, 1),
                     {kClear, c45("'weather', 'play', 'public', 2, 1"),
                      evaluate("'weather', 'public'"), kShow, kRead}});
    // Even here the algorithm goes out as 'c45', with the confidence written as 0.5 and the
    // minimum objects as 1.
    cases.push_back(
        {algorithm,
         "evaluation_crossfold_validation",
         with(settings(algorithm, "weather", "play", "public", 1, 0.5), {{"foldNumber", 2}}),
         {kClear, cross("'weather', 'play', 'public', 'c45', ', 1, 0.5', 2"), kShow, kRead}});
  }
  check(cases);
}

// The back end puts no range on the percentage: the part names follow it as received. The
// functions that would refuse such splits are replaced by ones that accept anything, so that the
// statements after the split are sent and show the names.
TEST_F(TreeStatements, SplitPartNamesFollowAnyPercentage) {
  // dividir_tabla returns no rows, and the other three do nothing. The statements that follow the
  // split still run, so their part names can be compared.
  db.exec(R"(
    CREATE OR REPLACE FUNCTION algoritmos_arbol.dividir_tabla(tabla text, esquema text,
                                                              porcentaje int4)
    RETURNS TABLE (parte text, nombre text, filas bigint) LANGUAGE sql AS $$
      SELECT NULL::text, NULL::text, NULL::bigint WHERE false $$;
    CREATE OR REPLACE FUNCTION algoritmos_arbol.crear_arbol_c45(
      tabla text, atributo text, esquema text, min_objetos bigint, factor_confianza float8)
    RETURNS void LANGUAGE sql AS $$ SELECT $$;
    CREATE OR REPLACE FUNCTION algoritmos_arbol.evaluar_tabla(tabla text, esquema text)
    RETURNS void LANGUAGE sql AS $$ SELECT $$;
    CREATE OR REPLACE FUNCTION algoritmos_arbol.mostrar()
    RETURNS void LANGUAGE sql AS $$ SELECT $$;
  )");
  struct Names {
    std::int64_t percentage;
    const char *train, *test;
  };
  std::vector<StatementCase> cases;
  // For example, -5 sends '-5' to the split, trains on public_iris_e-5 and evaluates
  // public_iris_p105, because 100 - (-5) = 105. A percentage of 150 gives p-50.
  for (const Names& n : {Names{0, "e0", "p100"}, Names{100, "e100", "p0"}, Names{-5, "e-5", "p105"},
                         Names{150, "e150", "p-50"}}) {
    // The percentage goes to dividir_tabla as quoted text, '70' and not 70, just as in the first
    // test.
    const std::string numeral = std::to_string(n.percentage);
    cases.push_back(
        {n.train,
         "evaluation_percentage_split",
         with(settings("C4.5", "iris", "clase", "public"), {{"percentage", n.percentage}}),
         {kClear, split("'iris', 'public', '" + numeral + "'"),
          c45("'public_iris_" + std::string(n.train) +
              "', 'clase', 'algoritmos_arbol_datos', 2, 0.25"),
          evaluate("'public_iris_" + std::string(n.test) + "', 'algoritmos_arbol_datos'"), kShow,
          kRead}});
  }
  check(cases);
}

}  // namespace
