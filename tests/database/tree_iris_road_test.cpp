/*
 * Runs every tree command on the installed functions, with nothing broken, against the iris and
 * weather tables and checks landmarks in each report. report() requires the command to succeed and
 * its answer to equal what it stored, so each check reads a report that reached the table. The
 * specific-table step evaluates on the tables that the percentage split created earlier in the
 * same test, so those calls must stay in that order.
 */
#include "support/tree_fixture.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using nlohmann::json;
using testing_support::Answer;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class TreeIrisRoad : public testing_support::TreeTest {
 protected:
  // Runs one command that must succeed; its answer must be exactly what it left in
  // textos_evaluacion.
  std::string report(const char* command, const json& args) {
    const Answer answer = app.call(command, args);
    EXPECT_TRUE(answer.ok) << answer.text;
    if (!answer.ok) return "";
    const std::string text = answer.value().get<std::string>();
    EXPECT_EQ(text, stored_report());
    return text;
  }
};

TEST_F(TreeIrisRoad, EveryCommandOnTheRealFunctions) {
  const json iris = settings("C4.5", "iris", "clase", "public");

  // With no numbers given, settings() yields the parameters that the cross-validation report
  // prints as minimum objects 2 and confidence factor 0.25.
  const std::string training = report("evaluation_training_table", iris);
  EXPECT_TRUE(contains(training, "Árbol J48 podado (C4.5)")) << training;
  EXPECT_TRUE(contains(training, "Tabla de entrenamiento      : public.iris")) << training;
  EXPECT_TRUE(contains(training, "=== Matriz de confusión ===")) << training;
  EXPECT_TRUE(contains(training, "Número total de instancias                   150")) << training;

  const std::string split = report("evaluation_percentage_split", with(iris, {{"percentage", 70}}));
  EXPECT_TRUE(contains(split, "algoritmos_arbol_datos.public_iris_e70")) << split;
  EXPECT_TRUE(contains(split, "algoritmos_arbol_datos.public_iris_p30")) << split;
  // 70 % of iris' 150 rows is 105 for the training part, leaving 45 for the test part, as the e70
  // and p30 suffixes name.
  EXPECT_EQ(db.scalar("SELECT count(*) FROM algoritmos_arbol_datos.public_iris_e70"), "105");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM algoritmos_arbol_datos.public_iris_p30"), "45");

  const std::string folds =
      report("evaluation_crossfold_validation", with(iris, {{"foldNumber", 10}}));
  EXPECT_TRUE(contains(folds, "=== Validación cruzada estratificada de 10 particiones ==="))
      << folds;
  EXPECT_TRUE(contains(folds, "C4.5 (J48), objetos mínimos 2, factor de confianza 0.25")) << folds;

  // The tree of the training part, evaluated on the test part that the split left behind.
  const std::string specific =
      report("evaluation_specific_table",
             with(settings("C4.5", "public_iris_e70", "clase", "algoritmos_arbol_datos"),
                  {{"evaluationTable", "public_iris_p30"},
                   {"evaluationSchema", "algoritmos_arbol_datos"}}));
  EXPECT_TRUE(contains(specific, "algoritmos_arbol_datos.public_iris_p30")) << specific;
  // 45 is the row count of the p30 table left by the split.
  EXPECT_TRUE(contains(specific, "Número total de instancias                    45")) << specific;

  const std::string predicted = report(
      "predict_table_values",
      with(iris,
           {{"evaluationTable", "iris"}, {"evaluationSchema", "public"}, {"instancesAmount", 5}}));
  EXPECT_TRUE(contains(predicted, "=== Predicciones sobre la tabla public.iris ===")) << predicted;
  // instancesAmount 5 shows rows 1 to 5: row 5 is listed and no row 6 follows.
  EXPECT_TRUE(contains(predicted, "Filas de la tabla: 150; se muestran: 5")) << predicted;
  EXPECT_TRUE(contains(predicted, "\n5     setosa")) << predicted;
  EXPECT_FALSE(contains(predicted, "\n6     ")) << predicted;
  // The tree and its information come before the predictions, as the statements were sent.
  EXPECT_LT(predicted.find("Árbol J48"), predicted.find("Número de hojas"));
  EXPECT_LT(predicted.find("Número de hojas"), predicted.find("=== Predicciones"));
}

TEST_F(TreeIrisRoad, Id3OnANominalTable) {
  const std::string training =
      report("evaluation_training_table", settings("ID3", "weather", "play", "public"));
  EXPECT_TRUE(contains(training, "Árbol ID3")) << training;
  EXPECT_TRUE(contains(training, "outlook = overcast: yes (4.0)")) << training;
  // ID3 grows the tree until every training row is classified as it is.
  EXPECT_TRUE(contains(training, "Instancias clasificadas correctamente        14   100.0000 %"))
      << training;
}

}  // namespace
