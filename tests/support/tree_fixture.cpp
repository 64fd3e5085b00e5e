/*
 * Prepares the tree-command tests. SetUp runs install_db_functions and then a single exec that
 * loads the iris rows read from the CSV file and the fixed weather rows. After that, the commands
 * connect. The helpers read state back: the statements prepared on the commands' connection, the
 * stored report text, and whether a command still gets the lock. settings() and with() build the
 * JSON arguments that the commands read.
 */
#include "support/tree_fixture.hpp"

#include "support/async_run.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {
namespace {

// The copy that scikit-learn ships: a first line of counts and names, then four measures and
// the class number per row.
constexpr const char* kIrisCsv = "/usr/lib/python3/dist-packages/sklearn/datasets/data/iris.csv";

std::string iris_rows() {
  std::ifstream in(kIrisCsv);
  if (!in) throw std::runtime_error(std::string("cannot read ") + kIrisCsv);
  const char* names[] = {"setosa", "versicolor", "virginica"};
  std::string line, values;
  // The first line holds counts and names rather than data, so it is read and dropped.
  std::getline(in, line);
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // Everything before the last comma goes into the SQL as is, and the number after it picks the
    // class name. Example: the line "5.1,3.5,1.4,0.2,0" becomes (5.1,3.5,1.4,0.2, 'setosa').
    const auto last = line.rfind(',');
    values += std::string(values.empty() ? "" : ",") + "(" + line.substr(0, last) + ", '" +
              names[std::stoi(line.substr(last + 1))] + "')";
  }
  return values;
}

constexpr const char* kWeather =
    "('sunny','hot','high','false','no'),('sunny','hot','high','true','no'),"
    "('overcast','hot','high','false','yes'),('rainy','mild','high','false','yes'),"
    "('rainy','cool','normal','false','yes'),('rainy','cool','normal','true','no'),"
    "('overcast','cool','normal','true','yes'),('sunny','mild','high','false','no'),"
    "('sunny','cool','normal','false','yes'),('rainy','mild','normal','false','yes'),"
    "('sunny','mild','normal','true','yes'),('overcast','mild','high','true','yes'),"
    "('overcast','hot','normal','false','yes'),('rainy','mild','high','true','no')";

int statement_number(const std::string& name) {
  // stoi reads from the first digit and stops at the next non-digit; a name with no digit makes
  // substr throw out_of_range.
  return std::stoi(name.substr(name.find_first_of("0123456789")));
}

}  // namespace

void TreeTest::SetUp() {
  install_db_functions(db);
  // A single exec carries every statement, because PQexec runs them one after another.
  db.exec(
      "CREATE TABLE public.iris (sepallength float8, sepalwidth float8, petallength float8, "
      "petalwidth float8, clase text);"
      "INSERT INTO public.iris VALUES " +
      iris_rows() +
      ";"
      "CREATE TABLE public.weather (outlook text, temperature text, humidity text, windy text, "
      "play text);"
      "INSERT INTO public.weather VALUES " +
      std::string(kWeather) + ";");
  // The commands connect only after the tables exist.
  reconnect();
}

nlohmann::json TreeTest::settings(const std::string& algorithm, const std::string& table,
                                  const std::string& atribute, const std::string& schema,
                                  std::int64_t minimal_objects, double confidence_factor) {
  return {{"algorithm", algorithm},
          {"table", table},
          {"atribute", atribute},
          {"schema", schema},
          {"minimalObjects", minimal_objects},
          {"confidenceFactor", confidence_factor}};
}

nlohmann::json TreeTest::with(nlohmann::json settings, const nlohmann::json& more) {
  // Keys already present take the values from `more`, and new keys are added.
  settings.update(more);
  return settings;
}

void TreeTest::reconnect() {
  const Answer connected =
      app.call("database_connect", {{"connectionDetails", details_json(db.details())}});
  ASSERT_TRUE(connected.ok) << connected.text;
  // Reached only when connected.ok; on failure ASSERT_TRUE returns from this function and pid
  // keeps its old value.
  pid = connected.value().get<std::int32_t>();
}

std::vector<std::string> TreeTest::prepared_statements() {
  // Read on the commands' own connection, since pg_prepared_statements lists only what that
  // session prepared.
  pg::Connection& connection = *app.state().manager.connection;
  const pg::Result result = run_async(connection.query(
      "SELECT name::text AS name, statement FROM pg_prepared_statements", {}, pg::Cache::none));
  std::vector<std::pair<int, std::string>> numbered;
  for (const pg::Row& row : result.rows()) {
    // database_connect's own statement, sent before any tree command.
    if (row.text("statement") == "SELECT pg_backend_pid()") continue;
    numbered.emplace_back(statement_number(row.text("name")), row.text("statement"));
  }
  // Pairs sort by number first, so the order follows the numbers in the statement names.
  std::sort(numbered.begin(), numbered.end());
  std::vector<std::string> out;
  for (auto& [number, text] : numbered) out.push_back(std::move(text));
  return out;
}

std::string TreeTest::stored_report() {
  // coalesce turns the NULL that string_agg gives over no rows into an empty string.
  return db.scalar(
      "SELECT coalesce(string_agg(valor, '' ORDER BY orden), '') "
      "FROM algoritmos_arbol.textos_evaluacion_filas");
}

bool TreeTest::lock_is_free() {
  auto answer = app.start("test_connection");
  // No answer within ten seconds counts as the lock being held, and then the future is not read.
  return answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready && answer.get().ok;
}

void TreeTest::copy_table(const std::string& source, const std::string& quoted_name) {
  // quoted_name goes into the SQL exactly as given, so the caller supplies any quoting; the source
  // is always read from public.
  db.exec("CREATE TABLE " + quoted_name + " AS SELECT * FROM public." + source);
}

}  // namespace testing_support
