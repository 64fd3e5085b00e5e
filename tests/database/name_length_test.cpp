#include "support/async_run.hpp"
#include "support/scratch_dir.hpp"
#include "support/tree_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using testing_support::Answer;

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A name of 63 bytes in 32 characters: 31 two-byte letters and one ASCII letter, so a count of
// characters would let its 64-byte form through.
std::string name63(char last) {
  return repeated("ñ", 31) + last;
}

const std::string kSchema = name63('s');
const std::string kWeather = name63('w');  // the weather rows, its class in kClass
const std::string kIris = name63('i');
const std::string kClass = name63('a');
const std::string kOutlook = name63('k');
const std::string kCut = name63('c');
const std::string kTraining = name63('t');
const std::string kTest = name63('e');
const std::string kImported = name63('f');
const std::string kFirstHeader = name63('h');
const std::string kSecondHeader = name63('j');
// With "public_" and "_e70", the part names of a percentage split of these tables take 63 and
// 64 bytes.
const std::string kSplit52 = repeated("ñ", 25) + "ab";
const std::string kSplit53 = kSplit52 + "c";

std::string too_long(const std::string& name, const std::string& origin) {
  return "El nombre \"" + name + "\" " + origin + " es demasiado largo: ocupa " +
         std::to_string(name.size()) +
         " bytes y PostgreSQL admite como máximo 63 bytes por nombre.";
}

std::string quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

struct NameCase {
  const char* command;
  json args;                       // every name in it 63 bytes long, naming real objects
  std::vector<const char*> names;  // where the names sit, as JSON pointers
  std::function<void(const Answer&)> works;
  json refused_base = nullptr;  // the args to lengthen the names of, when not `args`
};

// Every command that takes a schema, table or column name, on real objects whose names take 63
// bytes, and each of those names one byte longer; the longer name's first 63 bytes name an
// object that exists. The server would cut the longer name to the shorter one without a word.
class NameLength : public testing_support::TreeTest {
 protected:
  testing_support::ScratchDir files{"pgq-names"};

  void SetUp() override {
    TreeTest::SetUp();
    const std::string s = quoted(kSchema);
    db.exec("CREATE SCHEMA " + s + "; CREATE TABLE " + s + "." + quoted(kWeather) + " AS SELECT " +
            "outlook AS " + quoted(kOutlook) + ", temperature, humidity, windy, play AS " +
            quoted(kClass) + " FROM public.weather;" + "CREATE TABLE " + s + "." + quoted(kIris) +
            " AS SELECT * FROM public.iris;" + "CREATE TABLE public." + quoted(kSplit52) +
            " AS SELECT * FROM public.weather;" + "CREATE TABLE public." + quoted(kSplit53) +
            " AS SELECT * FROM public.weather;"
            // What the server would cut the 64-byte part names of kSplit53 to.
            "CREATE TABLE algoritmos_arbol_datos." +
            quoted("public_" + kSplit53 + "_e7") + " AS SELECT 'ajena' AS x;" +
            "CREATE TABLE algoritmos_arbol_datos." + quoted("public_" + kSplit53 + "_p9") +
            " AS SELECT 'ajena' AS x;");
    // The rows of every table of the database, to see that nothing changed anywhere.
    db.exec(R"(CREATE FUNCTION public.huella() RETURNS text LANGUAGE plpgsql AS $$
      DECLARE r record; part text; out text := '';
      BEGIN
        FOR r IN SELECT n.nspname, c.relname FROM pg_class c
                 JOIN pg_namespace n ON n.oid = c.relnamespace
                 WHERE c.relkind = 'r' AND n.nspname <> 'information_schema'
                   AND n.nspname NOT LIKE 'pg\_%' ORDER BY 1, 2 LOOP
          EXECUTE format('SELECT md5(coalesce(string_agg(t::text, %L ORDER BY t::text), %L))
                          FROM %I.%I t', '|', '', r.nspname, r.relname) INTO part;
          out := out || r.nspname || '.' || r.relname || '=' || part || E'\n';
        END LOOP;
        RETURN out;
      END $$;)");
  }

  std::string fingerprint() { return db.scalar("SELECT public.huella()"); }
  // When the server last received a statement on the commands' connection, and which.
  std::string last_statement() {
    return db.scalar("SELECT query_start::text || ' ' || query FROM pg_stat_activity WHERE pid = " +
                     std::to_string(pid));
  }
  std::string count(const std::string& schema, const std::string& table) {
    return db.scalar("SELECT count(*) FROM " + quoted(schema) + "." + quoted(table));
  }
  std::string columns(const std::string& schema, const std::string& table) {
    return db.scalar(
        "SELECT string_agg(attname, ',' ORDER BY attnum) FROM pg_attribute WHERE attrelid = '" +
        quoted(schema) + "." + quoted(table) + "'::regclass AND attnum > 0");
  }

  std::vector<NameCase> cases(const std::string& csv_path) {
    const auto ok = [](const Answer& a) { EXPECT_TRUE(a.ok) << a.text; };
    const auto lists = [](const std::string& name) {
      return [name](const Answer& a) {
        ASSERT_TRUE(a.ok) << a.text;
        EXPECT_NE(a.text.find(json(name).dump()), std::string::npos) << a.text;
      };
    };
    const auto report = [](const Answer& a) {
      ASSERT_TRUE(a.ok) << a.text;
      EXPECT_FALSE(a.value().get<std::string>().empty());
    };
    const json tree = settings("C4.5", kWeather, kClass, kSchema);
    const json evaluation = {{"evaluationTable", kWeather}, {"evaluationSchema", kSchema}};
    return {
        {"get_tables", {{"schema", kSchema}}, {"/schema"}, lists(kWeather)},
        {"get_columns",
         {{"schema", kSchema}, {"table", kWeather}},
         {"/schema", "/table"},
         lists(kClass)},
        {"get_table_row_count",
         {{"schema", kSchema}, {"table", kWeather}},
         {"/schema", "/table"},
         [](const Answer& a) { EXPECT_EQ(a.text, "14"); }},
        {"get_column_data_distribution",
         {{"schema", kSchema}, {"table", kWeather}, {"column", kClass}},
         {"/schema", "/table", "/column"},
         [](const Answer& a) {
           ASSERT_TRUE(a.ok) << a.text;
           EXPECT_EQ(a.value().size(), 2u) << a.text;
         }},
        {"load_table_for_kmeanspy",
         {{"table", kIris}, {"schema", kSchema}},
         {"/table", "/schema"},
         [this](const Answer& a) {
           ASSERT_TRUE(a.ok) << a.text;
           EXPECT_EQ(db.scalar("SELECT count(*) FROM clustering.cl_data"), "150");
         }},
        {"evaluation_training_table", tree, {"/table", "/atribute", "/schema"}, report},
        {"evaluation_percentage_split",
         with(settings("C4.5", kSplit52, "play", "public"), {{"percentage", 70}}),
         {"/table", "/atribute", "/schema"},
         [this, report](const Answer& a) {
           report(a);
           // The integer part of 14 x 0.7, as the split page counts.
           EXPECT_EQ(count("algoritmos_arbol_datos", "public_" + kSplit52 + "_e70"), "9");
           EXPECT_EQ(count("algoritmos_arbol_datos", "public_" + kSplit52 + "_p30"), "5");
         },
         with(tree, {{"percentage", 70}})},
        {"evaluation_crossfold_validation",
         with(tree, {{"foldNumber", 2}}),
         {"/table", "/atribute", "/schema"},
         report},
        {"evaluation_specific_table",
         with(tree, evaluation),
         {"/table", "/atribute", "/schema", "/evaluationTable", "/evaluationSchema"},
         report},
        {"predict_table_values",
         with(with(tree, evaluation), {{"instancesAmount", 0}}),
         {"/table", "/atribute", "/schema", "/evaluationTable", "/evaluationSchema"},
         report},
        {"cut_table_columns",
         {{"sourceSchema", kSchema},
          {"sourceTable", kWeather},
          {"newSchema", kSchema},
          {"newTable", kCut},
          {"overwrite", true},
          {"columns", {kClass, kOutlook}}},
         {"/sourceSchema", "/sourceTable", "/newSchema", "/newTable", "/columns/0", "/columns/1"},
         [this, ok](const Answer& a) {
           ok(a);
           EXPECT_EQ(columns(kSchema, kCut), kClass + "," + kOutlook);
           EXPECT_EQ(count(kSchema, kCut), "14");
         }},
        {"divide_table_manual",
         {{"sourceSchema", kSchema},
          {"sourceTable", kWeather},
          {"trainingSchema", kSchema},
          {"trainingTable", kTraining},
          {"testSchema", kSchema},
          {"testTable", kTest},
          {"overwrite", true},
          {"percentage", 70}},
         {"/sourceSchema", "/sourceTable", "/trainingSchema", "/trainingTable", "/testSchema",
          "/testTable"},
         [this, ok](const Answer& a) {
           ok(a);
           // The split page's counts: the integer part of 14 x 0.7.
           EXPECT_EQ(count(kSchema, kTraining), "9");
           EXPECT_EQ(count(kSchema, kTest), "5");
         }},
        {"table_from_file",
         {{"filePath", csv_path},
          {"delimiter", ","},
          {"quote", "\""},
          {"encoding", "Utf8"},
          {"nullString", ""},
          {"table", kImported},
          {"schema", kSchema},
          {"headers",
           {{{"name", kFirstHeader}, {"datatype", "INTEGER"}},
            {{"name", kSecondHeader}, {"datatype", "TEXT"}}}}},
         {"/schema", "/table", "/headers/0/name", "/headers/1/name"},
         [this, ok](const Answer& a) {
           ok(a);
           EXPECT_EQ(columns(kSchema, kImported), kFirstHeader + "," + kSecondHeader);
           EXPECT_EQ(count(kSchema, kImported), "2");
         }},
    };
  }
};

TEST_F(NameLength, SixtyThreeBytesWorkAndSixtyFourAreRefusedWithoutWaitingOrSending) {
  const std::string csv = files.write("datos.csv", "n,texto\n1,uno\n2,dos\n").string();
  const std::vector<NameCase> all = cases(csv);

  for (const NameCase& c : all) {
    SCOPED_TRACE(c.command);
    c.works(app.call(c.command, c.args));
  }
  // A mark on what those calls made: made again by a longer name cut short, a table loses it.
  for (const auto& table :
       {quoted(kSchema) + "." + quoted(kCut), quoted(kSchema) + "." + quoted(kTraining),
        quoted(kSchema) + "." + quoted(kTest), quoted(kSchema) + "." + quoted(kImported),
        "algoritmos_arbol_datos." + quoted("public_" + kSplit52 + "_e70"),
        std::string("clustering.cl_data")})
    db.exec("ALTER TABLE " + table + " ADD COLUMN marca text DEFAULT 'antes'");

  // Every call below is refused while this test holds the connection lock: one that waited for
  // it would not answer until the lock is released, and none can reach the connection before.
  const std::string before = fingerprint();
  const std::string last = last_statement();
  app.clear_progress();
  auto held = testing_support::run_async(app.state().mutex.lock());
  struct Refusal {
    std::string call;
    std::future<Answer> answer;
    std::string text;
  };
  std::vector<Refusal> refusals;
  const auto refuse = [&](const char* command, const json& args, std::string text) {
    refusals.push_back(
        {std::string(command) + " " + args.dump(), app.start(command, args), std::move(text)});
  };
  for (const NameCase& c : all) {
    const json& base = c.refused_base.is_null() ? c.args : c.refused_base;
    for (const char* where : c.names) {
      const json::json_pointer pointer(where);
      const std::string name = base.at(pointer).get<std::string>();
      ASSERT_EQ(name.size(), 63u) << c.command << " " << where;
      json args = base;
      args[pointer] = name + "b";
      const std::string key = pointer.to_string().substr(1, pointer.to_string().find('/', 1) - 1);
      refuse(c.command, args, too_long(name + "b", "de `" + key + "`"));
    }
  }
  // The part names the split makes from the schema and the table, over 63 bytes only there.
  refuse("evaluation_percentage_split",
         with(settings("C4.5", kSplit53, "play", "public"), {{"percentage", 70}}),
         too_long("public_" + kSplit53 + "_e70",
                  "que tendría la parte de entrenamiento de la división"));
  refuse("evaluation_percentage_split",
         with(settings("C4.5", kSplit53, "play", "public"), {{"percentage", 5}}),
         too_long("public_" + kSplit53 + "_p95", "que tendría la parte de prueba de la división"));

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (Refusal& r : refusals)
    EXPECT_EQ(r.answer.wait_until(deadline), std::future_status::ready)
        << r.call << ": the refusal waited for the lock";
  held.release();
  for (Refusal& r : refusals) {
    const Answer a = r.answer.get();  // those that waited run now, for the checks below to see
    EXPECT_FALSE(a.ok) << r.call;
    EXPECT_EQ(a.text, r.text) << r.call;
  }

  EXPECT_EQ(last_statement(), last) << "a refused call sent a statement";
  EXPECT_EQ(fingerprint(), before) << "a refused call changed a table";
  EXPECT_TRUE(app.progress().empty());
  EXPECT_TRUE(lock_is_free());
}

}  // namespace
