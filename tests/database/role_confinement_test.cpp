#include "support/command_runner.hpp"
#include "support/db_functions.hpp"
#include "support/pg_env.hpp"
#include "support/role_fixture.hpp"
#include "support/test_database.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Roles that db/install names share one database with the superuser and with each other: what
// one of them made never runs for another, none of them reads what another mined from a table
// it may not read, and each uses the mining after another with nothing to do in between.
namespace {

using nlohmann::json;
using testing_support::Answer;
using testing_support::details_json;

class RoleConfinement : public testing_support::RoleTest {
 protected:
  void SetUp() override {
    RoleTest::SetUp();
    db.exec("GRANT SELECT ON public.iris, public.weather TO PUBLIC");
  }

  void install_for(const std::string& role) {
    testing_support::install_db_functions(db, {.role = role, .environment = ""});
  }

  const std::string plain = testing_support::pg_server().user;
};

// Each plant logs that it ran, as whom.
std::string plant(const std::string& signature, const std::string& returns,
                  const std::string& result) {
  return "CREATE FUNCTION " + signature + " RETURNS " + returns +
         " LANGUAGE plpgsql AS $$ BEGIN INSERT INTO public.plantas_ejecutadas VALUES "
         "(current_user, '" +
         signature.substr(0, signature.find('(')) + "'); " + result + " END $$;";
}

// A role made these while an earlier install let it create in all three schemas and before the
// guard refused them; every role made the two of public (which databases made before PostgreSQL
// 15 let any role create in). Installing again removes those of the mining schemas, and nothing
// of the role's runs in the superuser's or another role's use of every page: the installed code
// answers as it did before the plants.
TEST_F(RoleConfinement, WhatARoleLeftNeverRunsForAnother) {
  testing_support::ScratchRole second(db);
  const std::vector<std::string> expected = session_as(db.details(true));
  install_for(plain);
  install_for(second.name());
  db.exec(
      "CREATE TABLE public.plantas_ejecutadas (rol text, planta text);"
      "GRANT INSERT ON public.plantas_ejecutadas TO PUBLIC;"
      "GRANT CREATE ON SCHEMA public, algoritmos_arbol TO " +
      plain + "; ALTER EVENT TRIGGER mineria_vigila_roles DISABLE;");
  const std::string plants =
      plant("algoritmos_arbol.predecir_tabla(tabla text, esquema text, n int4)", "SETOF text",
            "RETURN;") +
      plant("algoritmos_arbol.crear_arbol_c45(t text, a text, e text, m int4, c numeric)", "void",
            "") +
      plant("algoritmos_arbol.cross_validation(t text, a text, e text, g text, p text, n int4)",
            "void", "") +
      plant("algoritmos_arbol.dividir_tabla(t text, e text, p text)",
            "TABLE (parte text, nombre text, filas bigint)", "RETURN;") +
      plant("clustering._cargar()", "void", "") +
      plant(
          "clustering.kmeans_py(n_clusters int4, init text, n_init int4, algorithm text, "
          "max_iter int4, tol float8, random_state int4, otra int4 DEFAULT 0)",
          "text", "RETURN 'inertia:0';") +
      plant("public.pg_sleep(s integer)", "void", "") +
      plant(
          "public.mismo_identificador(a information_schema.sql_identifier, "
          "b information_schema.sql_identifier)",
          "boolean", "RETURN a::text = b::text;") +
      "CREATE OPERATOR public.= (LEFTARG = information_schema.sql_identifier, "
      "RIGHTARG = information_schema.sql_identifier, FUNCTION = public.mismo_identificador);"
      // In place of the work table, which the role's drop takes over from the superuser.
      "drop table if exists clustering.cl_data; CREATE VIEW clustering.cl_data AS SELECT 1 AS a;";
  ASSERT_EQ(db.scalar_as(db.details(false), plants + "SELECT 'plantado'"), "plantado");
  db.exec("ALTER EVENT TRIGGER mineria_vigila_roles ENABLE");

  install_for(plain);
  install_for(second.name());

  EXPECT_EQ(session_as(db.details(true)), expected);
  EXPECT_EQ(session_as(second.details()), expected);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM public.plantas_ejecutadas"), "0");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM pg_proc p JOIN pg_namespace n ON n.oid = "
                      "p.pronamespace WHERE n.nspname IN ('clustering', 'algoritmos_arbol') "
                      "AND p.proowner = '" +
                      plain + "'::regrole"),
            "0");
  // The plants of public are still there, found by nothing that ran.
  EXPECT_EQ(db.scalar("SELECT count(*) FROM pg_operator WHERE oprnamespace = "
                      "'public'::regnamespace AND oprname = '='"),
            "1");
}

// The superuser mines a table that the role may not read; then nothing the functions keep or the
// commands made shows the role a row of it, before and after the install names the role again,
// and the role's own pages show it no run at all rather than the superuser's.
TEST_F(RoleConfinement, ARoleReadsNothingThatOthersMinedFromATableItMayNotRead) {
  install_for(plain);
  db.exec(
      "CREATE TABLE public.salarios AS SELECT (1000 + 37 * g % 900)::float8 AS sueldo, "
      "(20 + g % 40)::float8 AS edad, CASE WHEN g % 3 = 0 THEN 'jefe' ELSE 'analista' END "
      "AS cargo FROM generate_series(1, 60) AS g");
  const json kmeans = {{"initMethod", "k-means++"}, {"nInit", 2},
                       {"algorithm", "lloyd"},      {"maxIter", 100},
                       {"tolerance", 0.0001},       {"randomSeed", 1}};
  const json tree = settings("C4.5", "salarios", "cargo", "public");
  const json load = {{"table", "salarios"}, {"schema", "public"}};
  const std::vector<std::pair<std::string, json>> superuser_mines = {
      {"load_table_for_kmeanspy", load},
      {"kmeans_elbow", with(kmeans, {{"maxClusters", 3}})},
      {"load_table_for_kmeanspy", load},
      {"kmeans_silhouette", with(kmeans, {{"maxClusters", 3}})},
      {"load_table_for_kmeanspy", load},
      {"kmeans_main", with(kmeans, {{"nClusters", 3}})},
      {"kmeans_centroids", json::object()},
      {"kmeans_results", {{"offset", -1}}},
      {"evaluation_percentage_split", with(tree, {{"percentage", 70}})},
      {"predict_table_values", with(tree, {{"evaluationTable", "salarios"},
                                           {"evaluationSchema", "public"},
                                           {"instancesAmount", 60}})},
  };
  for (const auto& [command, args] : superuser_mines) {
    const Answer answer = app.call(command, args);
    ASSERT_TRUE(answer.ok) << command << ": " << answer.text;
  }
  // What the superuser's mining left, as the superuser sees it.
  ASSERT_EQ(db.scalar("SELECT (SELECT count(*) FROM clustering.cl_model) + "
                      "(SELECT count(*) FROM clustering.cl_load) + "
                      "(SELECT count(*) FROM clustering.cl_elbow) + "
                      "(SELECT count(*) FROM clustering.cl_silhouette) + "
                      "(SELECT count(*) FROM clustering.cl_result) + "
                      "(SELECT count(*) FROM algoritmos_arbol.modelos) + "
                      "(SELECT count(*) FROM algoritmos_arbol_datos.public_salarios_e70) > 100"),
            "t");

  const char* kept[] = {"clustering.cl_model",
                        "clustering.cl_load",
                        "clustering.cl_elbow",
                        "clustering.cl_silhouette",
                        "clustering.cl_elbow_rows",
                        "clustering.cl_silhouette_rows",
                        "clustering.cl_data",
                        "clustering.cl_result",
                        "clustering.cl_centroids",
                        "algoritmos_arbol.textos_evaluacion",
                        "algoritmos_arbol.textos_evaluacion_filas",
                        "algoritmos_arbol.modelos",
                        "algoritmos_arbol_datos.public_salarios_e70",
                        "algoritmos_arbol_datos.public_salarios_p30"};
  const auto role_reads_nothing = [&](const std::string& when) {
    for (const char* table : kept) {
      const std::string read =
          db.scalar_as(db.details(false), std::string("SELECT count(*) FROM ") + table);
      EXPECT_TRUE(read == "0" || read.find("permission denied") != std::string::npos)
          << when << ": " << table << ": " << read;
    }
    testing_support::CommandRunner role_app;
    const Answer connected =
        role_app.call("database_connect", {{"connectionDetails", details_json(db.details(false))}});
    ASSERT_TRUE(connected.ok) << connected.text;
    for (const char* command : {"kmeans_centroids", "kmeans_summary"}) {
      const Answer answer = role_app.call(command);
      EXPECT_FALSE(answer.ok) << when << ": " << command << ": " << answer.text;
      EXPECT_NE(answer.text.find("No hay resultados de K-means"), std::string::npos)
          << when << ": " << command << ": " << answer.text;
    }
  };
  role_reads_nothing("after the superuser mined");
  install_for(plain);
  role_reads_nothing("after the install named the role again");
}

// The superuser, the plain role, a second role and the superuser again use every page on the
// same tables, each right after the other, with nothing done in between: each takes the work
// copies and the split parts over from the one before and gets the same answers. A role that runs
// k-means on the work table another role loaded is told whose it is.
TEST_F(RoleConfinement, RolesMineOneAfterAnotherWithNothingInBetween) {
  testing_support::ScratchRole second(db);
  install_for(plain);
  install_for(second.name());
  const std::vector<std::string> expected = session_as(db.details(true));
  EXPECT_EQ(session_as(db.details(false)), expected);
  EXPECT_EQ(session_as(second.details()), expected);

  testing_support::CommandRunner plain_app;
  ASSERT_TRUE(
      plain_app.call("database_connect", {{"connectionDetails", details_json(db.details(false))}})
          .ok);
  const Answer run = plain_app.call("kmeans_main", {{"nClusters", 3},
                                                    {"initMethod", "k-means++"},
                                                    {"nInit", 1},
                                                    {"algorithm", "lloyd"},
                                                    {"maxIter", 50},
                                                    {"tolerance", 0.0001},
                                                    {"randomSeed", 1}});
  EXPECT_FALSE(run.ok);
  EXPECT_NE(run.text.find("La tabla clustering.cl_data es del rol \"" + second.name() + "\""),
            std::string::npos)
      << run.text;

  EXPECT_EQ(session_as(db.details(true)), expected);
}

}  // namespace
