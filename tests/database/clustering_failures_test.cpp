/*
 * Drives the k-means commands through their failure paths on a test database. Without a
 * connection, every command answers the guard text before any progress event; with bad arguments,
 * the first bad key in reading order is named. The parameterised suite makes one step at a time
 * fail, by replacing a server function, dropping or retyping a table, or breaking a deferred
 * check. It then checks the answer's prefix and cause, that nothing was committed, and that the
 * lock is free. The remaining tests cover refused progress events, empty answers, non-finite
 * percentages and cancelling a long statement from a second connection.
 */
#include "support/kmeans_fixture.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using testing_support::Answer;
using testing_support::KmeansTest;

// True only when prefix sits at index 0, since rfind from position 0 looks nowhere else.
bool starts_with(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// Plain substring test, used to find the cause anywhere after the prefix.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct Call {
  const char* name;
  json args;
};

// One well-formed call per command: the load reads public.puntos, the run and the two estimates
// take the fixture's settings with 3 clusters, and the results call asks for offset -1.
std::vector<Call> every_command() {
  return {{"load_table_for_kmeanspy", {{"table", "puntos"}, {"schema", "public"}}},
          {"kmeans_main", KmeansTest::settings("nClusters", 3)},
          {"kmeans_elbow", KmeansTest::settings("maxClusters", 3)},
          {"kmeans_silhouette", KmeansTest::settings("maxClusters", 3)},
          {"kmeans_centroids", json::object()},
          {"kmeans_summary", json::object()},
          {"kmeans_results", {{"offset", -1}}}};
}

// The guard comes before anything else: no command sends progress, and even an out-of-range
// results offset is refused only for the missing connection.
TEST(ClusteringWithoutConnection, EveryCommandAnswersTheGuardTextBeforeAnyProgress) {
  testing_support::CommandRunner app;
  for (const Call& c : every_command()) {
    SCOPED_TRACE(c.name);
    const Answer a = app.call(c.name, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "No hay una conexión Activa");
  }
  // Also a page number past the last one: the guard comes first.
  EXPECT_EQ(app.call("kmeans_results", {{"offset", 214'748'365}}).text,
            "No hay una conexión Activa");
  // No progress event was recorded for any of the calls above.
  EXPECT_TRUE(app.progress().empty());
}

// Each case has one or two bad keys, and the answer must name the one the command reads first.
// kmeans_elbow reports the missing initMethod although randomSeed is a string, and the load
// reports the missing table before the non-string schema.
TEST(ClusteringArguments, TheFirstBadKeyInReadingOrderIsRefused) {
  testing_support::CommandRunner app;
  json null_clusters = KmeansTest::settings("nClusters", 3);
  null_clusters["nClusters"] = nullptr;
  json bad_seed_and_init = KmeansTest::settings("maxClusters", 3);
  bad_seed_and_init["randomSeed"] = "2";
  bad_seed_and_init.erase("initMethod");
  json fractional_tolerance_ok = KmeansTest::settings("maxClusters", 3);
  fractional_tolerance_ok["maxIter"] = 1.5;
  // An offset of 2147483648, one past the largest 32-bit signed integer, is refused as an invalid
  // value rather than a wrong type. A null nClusters and a maxIter of 1.5 are refused as wrong
  // types.
  const struct {
    const char* name;
    json args;
    const char* refusal;
  } cases[] = {
      {"kmeans_main", null_clusters,
       "invalid args `nClusters` for command `kmeans_main`: invalid type: "},
      {"kmeans_elbow", bad_seed_and_init,
       "invalid args `initMethod` for command `kmeans_elbow`: command kmeans_elbow missing "
       "required key initMethod"},
      {"kmeans_silhouette", fractional_tolerance_ok,
       "invalid args `maxIter` for command `kmeans_silhouette`: invalid type: "},
      {"kmeans_results",
       {{"offset", 2'147'483'648LL}},
       "invalid args `offset` for command `kmeans_results`: invalid value: "},
      {"load_table_for_kmeanspy",
       {{"schema", 3}},
       "invalid args `table` for command `load_table_for_kmeanspy`: command "
       "load_table_for_kmeanspy missing required key table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer a = app.call(c.name, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(starts_with(a.text, c.refusal)) << a.text;
  }
}

// The seven parameters of the run and the estimates, for replacements of their functions.
constexpr const char* kSettings =
    "(n_max int4, init text, n_init int4, algorithm text, max_iter int4, tol float8, "
    "random_state int4)";
// These are the same parameters as kSettings except the first, n_clusters; they fit the
// replacements of kmeans_py.
constexpr const char* kRunSettings =
    "(n_clusters int4, init text, n_init int4, algorithm text, max_iter int4, tol float8, "
    "random_state int4)";

// Each replacement first inserts a row into public.huella, so a row left there after a call shows
// that the replaced function ran and its work was committed. The DROP gives no argument list,
// which PostgreSQL accepts only while one function has that name.
std::string replace_function(const std::string& name, const std::string& params,
                             const std::string& returns, const std::string& body) {
  // Dropped first, so the replacement may change the return type.
  return "DROP FUNCTION clustering." + name + "; CREATE FUNCTION clustering." + name + params +
         " RETURNS " + returns + " LANGUAGE plpgsql AS $$ BEGIN " +
         "INSERT INTO public.huella VALUES (1); " + body + " END $$;";
}

// prefix is the command's text up to the opening quote around the server's message; cause is
// searched for only after that prefix.
struct StepCase {
  std::string what;
  std::string setup;  // SQL run in the test's database before the call
  std::string command;
  json args;
  std::string prefix;
  std::string cause;  // a part of the cause
};

// GoogleTest prints a failing parameter with this, so a case shows by its short name instead of as
// raw bytes.
void PrintTo(const StepCase& c, std::ostream* out) {
  *out << c.what;
}

// Each case breaks exactly one step. Some replace a function with one that raises, and some drop a
// table the next step reads. Others change a column to a type the client refuses, such as int8 for
// k or numeric for inertia. In "commit", a deferred foreign key fails only at commit, because hija
// gets id 99 with no madre row. In "drop", the work table is replaced by a view, so dropping it as
// a table fails.
std::vector<StepCase> step_cases() {
  json bad_init = KmeansTest::settings("nClusters", 3);
  bad_init["initMethod"] = "xx";
  const json run = KmeansTest::settings("nClusters", 3);
  const json estimate = KmeansTest::settings("maxClusters", 3);
  const std::string points = "Falló al tratar de consultar los puntos: '";
  const std::string summary = "Falló al tratar de consultar el resumen: '";
  return {
      {"drop",
       "DROP TABLE clustering.cl_data; CREATE VIEW clustering.cl_data AS SELECT 1 AS x",
       "load_table_for_kmeanspy",
       {{"table", "puntos"}, {"schema", "public"}},
       "Error eliminando la tabla clustering.cl_data: '",
       "cl_data"},
      {"record load",
       replace_function("load_py", "(source_schema text, source_table text)", "void",
                        "RAISE EXCEPTION 'sin lectura';"),
       "load_table_for_kmeanspy",
       {{"table", "puntos"}, {"schema", "public"}},
       "Error leyendo la tabla clustering.cl_data: '",
       "sin lectura"},
      {"preprocess",
       replace_function("preprocessing_py", "()", "void", "RAISE EXCEPTION 'sin datos';"),
       "kmeans_main", run, "Error al tratar de preprocesar la tabla: '", "sin datos"},
      {"run", "", "kmeans_main", bad_init, "Error tratando de ejecutar K-means: '",
       "Método de inicialización no válido"},
      {"row count",
       replace_function("kmeans_py", kRunSettings, "text",
                        "DROP TABLE clustering.cl_data; RETURN 'a:1';"),
       "kmeans_main", run, "Fallo al tratar de obtener la cantidad de filas: '", "cl_data"},
      {"commit",
       "CREATE TABLE public.madre (id int4 PRIMARY KEY); CREATE TABLE public.hija (id int4 "
       "REFERENCES public.madre DEFERRABLE INITIALLY DEFERRED);" +
           replace_function("kmeans_py", kRunSettings, "text",
                            "INSERT INTO public.hija VALUES (99); RETURN 'a:1';"),
       "kmeans_main", run, "Error tratando de completar la transacción: '", "hija"},
      {"elbow", "", "kmeans_elbow", KmeansTest::settings("maxClusters", 0),
       "Error tratando de de obtener valores para graficar el codo: '", "n_max"},
      {"elbow k int8",
       "DROP VIEW clustering.cl_elbow; CREATE TABLE clustering.cl_elbow (k int8, inertia float8);" +
           replace_function("elbow_py", kSettings, "void",
                            "INSERT INTO clustering.cl_elbow VALUES (1, 2.5);"),
       "kmeans_elbow", estimate, points, "\"x\""},
      {"elbow inertia numeric",
       "DROP VIEW clustering.cl_elbow; CREATE TABLE clustering.cl_elbow (k int4, inertia "
       "numeric);" +
           replace_function("elbow_py", kSettings, "void",
                            "INSERT INTO clustering.cl_elbow VALUES (1, 2.5);"),
       "kmeans_elbow", estimate, points, "\"y\""},
      {"elbow inertia NULL",
       "DROP VIEW clustering.cl_elbow; CREATE TABLE clustering.cl_elbow (k int4, inertia float8);" +
           replace_function("elbow_py", kSettings, "void",
                            "INSERT INTO clustering.cl_elbow VALUES (1, 2.5), (2, NULL);"),
       "kmeans_elbow", estimate, points, "NULL"},
      {"silhouette without a row",
       replace_function("silhouette_py", kSettings, "SETOF int4", "RETURN;"), "kmeans_silhouette",
       estimate, "Error tratando de de obtener los coeficientes: '", "ninguna fila"},
      {"silhouette best k NULL",
       replace_function("silhouette_py", kSettings, "int4",
                        "INSERT INTO clustering.cl_silhouette VALUES (2, 0.5); RETURN NULL;"),
       "kmeans_silhouette", estimate, "Error tratando de de obtener los coeficientes: '", "NULL"},
      {"silhouette k int8",
       "DROP VIEW clustering.cl_silhouette; CREATE TABLE clustering.cl_silhouette (k int8, "
       "silhouette_index "
       "float8);" +
           replace_function("silhouette_py", kSettings, "int4",
                            "INSERT INTO clustering.cl_silhouette VALUES (2, 0.5); RETURN 2;"),
       "kmeans_silhouette", estimate, points, "\"x\""},
      {"summary count bigint",
       replace_function("summary_py", "()", "TABLE (cluster int4, count int8, percentage float8)",
                        "RETURN QUERY SELECT 0, 36::int8, 100::float8;"),
       "kmeans_summary", json::object(), summary, "\"count\""},
      {"centroids", replace_function("centroids_py", "()", "void", "RAISE EXCEPTION 'sin modelo';"),
       "kmeans_centroids", json::object(), "Error al tratar de generar los centroides: '",
       "sin modelo"},
      {"centroid table",
       replace_function("centroids_py", "()", "void", "DROP TABLE clustering.cl_centroids;"),
       "kmeans_centroids", json::object(), summary, "cl_centroids"},
      {"results",
       replace_function("result_py", "()", "void", "RAISE EXCEPTION 'sin modelo';"),
       "kmeans_results",
       {{"offset", -1}},
       "Error al tratar de generar los resultados: '",
       "sin modelo"},
      {"results page",
       replace_function("result_py", "()", "void", "DROP TABLE clustering.cl_result;"),
       "kmeans_results",
       {{"offset", -1}},
       summary,
       "cl_result"},
  };
}

// Each failing step on a database of its own. Every case starts from a copied, unprepared work
// table; after the failure the database must be as before (no preprocessing, no trace of the
// replaced function) and the lock free.
class ClusteringStepFailure : public KmeansTest, public ::testing::WithParamInterface<StepCase> {
 protected:
  // A failed base SetUp leaves nothing to build on, so the rest is skipped. Otherwise huella is
  // created for the trace rows and puntos is loaded, leaving the work table copied but not
  // preprocessed.
  void SetUp() override {
    KmeansTest::SetUp();
    if (HasFatalFailure()) return;
    make_groups();
    db.exec("CREATE TABLE public.huella (n int4)");
    ASSERT_TRUE(load("puntos").ok);
  }
  // 3 columns means the work table is as loaded; the empty-answers test sees 4 once a
  // preprocessing has been committed.
  std::string work_columns() {
    return db.scalar(
        "SELECT count(*) FROM information_schema.columns WHERE table_schema = 'clustering' "
        "AND table_name = 'cl_data'");
  }
};

TEST_P(ClusteringStepFailure, EndsWithItsTextAndLeavesTheDatabaseAsItWas) {
  const StepCase& c = GetParam();
  // The case's setup runs after SetUp, so every case starts from the same loaded state plus its
  // own breakage.
  if (!c.setup.empty()) db.exec(c.setup);
  // Read before the call, so any row the failed command left in cl_elbow shows up as a difference.
  const std::string elbow_before = db.scalar("SELECT count(*) FROM clustering.cl_elbow");

  const Answer a = app.call(c.command, c.args);
  EXPECT_FALSE(a.ok);
  // An ASSERT here, because substr with a start past the end of a shorter text would throw
  // std::out_of_range.
  ASSERT_TRUE(starts_with(a.text, c.prefix)) << a.text;
  EXPECT_TRUE(contains(a.text.substr(c.prefix.size()), c.cause)) << a.text;
  EXPECT_EQ(a.text.back(), '\'') << a.text;

  EXPECT_TRUE(lock_is_free());
  // The summary runs in the server's own transaction, which its type mismatch (found by the
  // client, after the statement succeeded) cannot undo; everything else is rolled back.
  EXPECT_EQ(db.scalar("SELECT count(*) FROM public.huella"),
            c.command == "kmeans_summary" ? "1" : "0");
  // In "drop", cl_data was replaced by a view during setup, so its columns and rows say nothing
  // about a rollback.
  if (c.what != "drop") {
    EXPECT_EQ(work_columns(), "3") << "the preprocessing was undone";
    // The work table must still hold the rows loaded in SetUp.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM clustering.cl_data"), "36");
  }
  EXPECT_EQ(db.scalar("SELECT count(*) FROM clustering.cl_elbow"), elbow_before);
  // The connection still serves (a load meets its replaced step again).
  EXPECT_TRUE(load("puntos").ok || c.command == "load_table_for_kmeanspy");
}

// Test names may hold only letters, digits and underscores, so "record load" becomes record_load.
// The cast to unsigned char keeps isalnum defined for bytes above 127.
INSTANTIATE_TEST_SUITE_P(EveryStep, ClusteringStepFailure, ::testing::ValuesIn(step_cases()),
                         [](const ::testing::TestParamInfo<StepCase>& info) {
                           std::string name;
                           for (char ch : info.param.what)
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

// Reuses the suite's SetUp, with puntos loaded and huella created, for the single tests below.
class ClusteringFailures : public ClusteringStepFailure {};

// While events are refused, each command that reports progress stops at its first event with the
// shell's text. No preprocessing is committed, so the work table keeps 3 columns.
TEST_F(ClusteringFailures, ARefusedProgressEventEndsTheCommandWithTheShellsText) {
  app.refuse_events("la ventana se cerró");
  for (const Call& c : every_command()) {
    if (std::string(c.name) == "load_table_for_kmeanspy") continue;  // sends no progress
    SCOPED_TRACE(c.name);
    const Answer a = app.call(c.name, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "Error al enviar evento: la ventana se cerró");
    EXPECT_EQ(work_columns(), "3");
  }
  // Events are accepted again before the lock check, which must find the lock released by every
  // refused command.
  app.refuse_events(std::nullopt);
  EXPECT_TRUE(lock_is_free());
}

// The replaced functions empty their own tables, and the summary returns no rows.
TEST_F(ClusteringFailures, EmptyAnswersKeepOnlyWhatTheirPartSaysTheyKeep) {
  db.exec(replace_function("elbow_py", kSettings, "void", "DELETE FROM clustering.cl_elbow;") +
          replace_function("centroids_py", "()", "void", "DELETE FROM clustering.cl_centroids;") +
          replace_function("result_py", "()", "void", "DELETE FROM clustering.cl_result;") +
          replace_function("summary_py", "()",
                           "TABLE (cluster int4, count int4, percentage float8)", "RETURN;"));
  // One row goes into each table, so a rollback shows as that row still being there after the
  // replaced function deleted it.
  db.exec(
      "INSERT INTO clustering.cl_centroids VALUES (0); INSERT INTO clustering.cl_result "
      "VALUES (1, 0)");

  // An empty elbow table is an empty curve, and the estimate still commits.
  const Answer elbow_points = elbow(3);
  // An empty elbow answer is still a success: [] is sent, the preprocessing is committed with it
  // (4 columns), and its function's trace row stays.
  ASSERT_TRUE(elbow_points.ok) << elbow_points.text;
  EXPECT_EQ(elbow_points.text, "[]");
  EXPECT_EQ(work_columns(), "4") << "committed with its preprocessing";
  EXPECT_EQ(db.scalar("SELECT count(*) FROM public.huella"), "1");

  // Empty centroids and results roll back what their functions did.
  db.exec("DELETE FROM public.huella");
  EXPECT_EQ(app.call("kmeans_centroids").text, R"({"columns":[],"values":[]})");
  EXPECT_EQ(results(-1).text, R"({"columns":[],"values":[]})");
  // Both rows survive and huella is back to 0, so the empty centroids and results answers were
  // rolled back.
  EXPECT_EQ(db.scalar("SELECT count(*) FROM clustering.cl_centroids"), "1");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM clustering.cl_result"), "1");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM public.huella"), "0");

  // The summary runs in the server's own transaction: what it wrote stays.
  EXPECT_EQ(app.call("kmeans_summary").text, "[]");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM public.huella"), "1");
  EXPECT_TRUE(lock_is_free());
}

TEST_F(ClusteringFailures, ANonFinitePercentageGoesOutAsNull) {
  db.exec(replace_function(
      "summary_py", "()", "TABLE (cluster int4, count int4, percentage float8)",
      "RETURN QUERY VALUES (0, 0, 'NaN'::float8), (1, 36, 'Infinity'::float8), (2, 3, 8.25);"));
  // NaN and Infinity have no JSON number form, so both percentages go out as null while 8.25
  // passes as a number.
  const Answer a = app.call("kmeans_summary");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, R"([{"cluster":0,"count":0,"percentage":null},)"
                    R"({"cluster":1,"count":36,"percentage":null},)"
                    R"({"cluster":2,"count":3,"percentage":8.25}])");
}

// A statement cancelled from a second connection ends its own step; nothing is committed.
TEST_F(ClusteringFailures, CancellingALongRunOrEstimateCommitsNothing) {
  // Both replacements sleep 60 seconds inside their step, long enough for the cancel to land while
  // the statement runs.
  db.exec(
      replace_function("kmeans_py", kRunSettings, "text", "PERFORM pg_sleep(60); RETURN 'a:1';") +
      replace_function("silhouette_py", kSettings, "int4", "PERFORM pg_sleep(60); RETURN 2;"));
  const struct {
    const char* command;
    json args;
    const char* prefix;
  } cases[] = {
      {"kmeans_main", settings("nClusters", 3), "Error tratando de ejecutar K-means: '"},
      {"kmeans_silhouette", settings("maxClusters", 3),
       "Error tratando de de obtener los coeficientes: '"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // start returns a future, so the command runs while this thread polls and cancels.
    auto running = app.start(c.command, c.args);
    bool sleeping = false;
    // Polls at most 400 times, 50 ms apart (about 20 seconds), until pg_stat_activity shows the
    // fixture's pid waiting in PgSleep.
    for (int i = 0; i < 400 && !sleeping; ++i) {
      sleeping =
          db.scalar("SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid) +
                    " AND wait_event = 'PgSleep'") == "1";
      if (!sleeping) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(sleeping) << "the statement never started";
    // cancel_query connects separately with the same details and names the sleeping pid.
    const Answer cancelled = app.call(
        "cancel_query",
        {{"connectionDetails", testing_support::details_json(db.details())}, {"pid", pid}});
    EXPECT_TRUE(cancelled.ok) << cancelled.text;
    // Waits up to 30 seconds for the cancelled command to answer; the ASSERT stops the test before
    // get() could block.
    ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const Answer a = running.get();
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(starts_with(a.text, c.prefix)) << a.text;
    // The server's cancel message must sit inside the step's quoted cause.
    EXPECT_TRUE(contains(a.text, "canceling statement due to user request")) << a.text;
    EXPECT_EQ(a.text.back(), '\'');
    // Nothing may be committed: the work table stays unprepared, no trace row exists and the lock
    // is free.
    EXPECT_EQ(work_columns(), "3");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM public.huella"), "0");
    EXPECT_TRUE(lock_is_free());
  }
}

}  // namespace
