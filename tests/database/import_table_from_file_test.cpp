/*
 * Tests table_from_file, which copies a CSV file into a temporary directory under TMPDIR, creates
 * the table from the given headers and fills it with a server-side COPY from that copy, alongside
 * get_csv_first_rows, the preview. The fixture points TMPDIR at a scratch directory and checks in
 * TearDown that it is left empty, so every path, failures included, must remove its temporary
 * directory. Cases check the exact statements in the server log of the command's process, doubled
 * quotes in literals and identifiers, the encodings offered with and without byte-order marks,
 * refused datatypes, failures that leave no table, and that the file is copied before the
 * connection lock is awaited.
 */
#include "support/async_run.hpp"
#include "support/command_runner.hpp"
#include "support/db_functions.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_database.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace std::string_literals;
using nlohmann::json;
using testing_support::Answer;
using testing_support::details_json;

// rfind from position 0 can only match at the start, so this is a prefix test.
bool starts_with(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// The server writes a tab after every line feed of a logged statement.
std::string untabbed(std::string log) {
  // E.g. "x\n\ty" becomes "x\ny"; without it the multi-line statements could not be matched
  // against their source indentation.
  for (std::size_t at = log.find("\n\t"); at != std::string::npos; at = log.find("\n\t", at + 1))
    log.erase(at + 1, 1);
  return log;
}

// Points TMPDIR at a directory of the test's own for as long as it lives, so that every
// temporary directory an import makes can be seen, and seen gone.
class TmpDirOverride {
 public:
  // The old value is kept only when set, so the destructor can tell unset apart from empty.
  explicit TmpDirOverride(const std::filesystem::path& dir) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  // Overrides nest: an inner one restores the outer directory when it leaves scope, as at the
  // block below that points TMPDIR nowhere.
  ~TmpDirOverride() {
    if (old_)
      ::setenv("TMPDIR", old_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

 private:
  std::optional<std::string> old_;
};

bool empty_dir(const std::filesystem::path& dir) {
  return std::filesystem::is_empty(dir);
}

json header(const std::string& name, const std::string& type) {
  return json{{"name", name}, {"datatype", type}};
}

class TableFromFile : public ::testing::Test {
 protected:
  testing_support::TestDatabase db;
  testing_support::CommandRunner app;
  testing_support::ScratchDir files{"pgq-import-src"};
  testing_support::ScratchDir tmp_root{"pgq-import-tmp"};
  // Optional so SetUp can emplace it once tmp_root exists.
  std::optional<TmpDirOverride> tmpdir;
  // Filters the server log to the statements this connection sent.
  int pid = 0;  // the server process of the commands' connection

  void SetUp() override {
    tmpdir.emplace(tmp_root.path());
    // Server-side COPY FROM a file needs a superuser (or pg_read_server_files).
    const Answer a =
        app.call("database_connect", {{"connectionDetails", details_json(db.details())}});
    ASSERT_TRUE(a.ok) << a.text;
    pid = a.value().get<int>();
  }
  void TearDown() override {
    // No case may leave a temporary directory behind.
    EXPECT_TRUE(empty_dir(tmp_root.path()));
  }

  // Keys as the page sends them; defaults are table t in public, Utf8, comma delimiter, double
  // quote and an empty null string.
  static json args(const std::string& path, json headers, const std::string& table = "t",
                   const std::string& schema = "public", const std::string& encoding = "Utf8",
                   const std::string& delimiter = ",", const std::string& quote = "\"",
                   const std::string& null_string = "") {
    return json{{"filePath", path},     {"delimiter", delimiter},       {"quote", quote},
                {"encoding", encoding}, {"nullString", null_string},    {"table", table},
                {"schema", schema},     {"headers", std::move(headers)}};
  }

  Answer import(const json& arguments) { return app.call("table_from_file", arguments); }

  bool table_exists(const std::string& schema, const std::string& table) {
    // Names are compared as stored, with case and quotes kept.
    return db.scalar("SELECT count(*) FROM information_schema.tables WHERE table_schema = '" +
                     schema + "' AND table_name = '" + table + "'") == "1";
  }
};

TEST_F(TableFromFile, CreatesAndFillsATableWithQuotedNamesAndTheThreeTypes) {
  // The schema holds a non-ASCII letter, blanks and double quotes, and the table name quotes too,
  // to show identifiers quoted with inner quotes doubled.
  db.exec(R"(CREATE SCHEMA "Año ""Q"" Esquema")");
  // A header line, a quoted field holding a comma, and NA in each of the three types.
  const auto path = files.write("ventas.csv",
                                "nombre,edad,peso\n"
                                "\"Pérez, Ana\",34,61.5\n"
                                "Luis,NA,70\n"
                                "NA,7,NA\n");
  const std::string table = "Ventas \"Q1\" Tabla";
  const Answer done = import(args(
      path,
      {header("Nombre Completo", "TEXT"), header("Edad", "INTEGER"), header("Peso\"kg", "REAL")},
      table, "Año \"Q\" Esquema", "Utf8", ",", "\"", "NA"));
  ASSERT_TRUE(done.ok) << done.text;
  // Success answers JSON null.
  EXPECT_EQ(done.value(), nullptr);

  EXPECT_EQ(db.scalar("SELECT string_agg(column_name || ':' || data_type, ' | ' ORDER BY "
                      "ordinal_position) FROM information_schema.columns WHERE table_schema = "
                      "'Año \"Q\" Esquema' AND table_name = 'Ventas \"Q1\" Tabla'"),
            "Nombre Completo:text | Edad:integer | Peso\"kg:real");
  // The file's own header line is skipped; the null text becomes NULL in every type.
  EXPECT_EQ(db.scalar(R"(SELECT string_agg(coalesce("Nombre Completo", '<null>') || '/' ||
                      coalesce("Edad"::text, '<null>') || '/' || coalesce("Peso""kg"::text,
                      '<null>'), ' ; ' ORDER BY ctid) FROM "Año ""Q"" Esquema"."Ventas ""Q1"" Tabla")"),
            "Pérez, Ana/34/61.5 ; Luis/<null>/70 ; <null>/7/<null>");
}

TEST_F(TableFromFile, ImportsLatin1Utf16WithMarkAndMacRomanWithTheirCharacters) {
  // Each case writes a header line t then one row; the stored text must equal text.
  struct Case {
    const char* encoding;
    std::string bytes;
    std::string text;
  };
  // The server reads LATIN1 as ISO-8859-1, where 0x80 is no euro sign; WIN1252 reads it as one.
  const Case cases[] = {
      {"Latin1", "t\n\361and\372 \277\n"s, "ñandú ¿"},
      {"Cp1252", "t\n\361and\372 \200\n"s, "ñandú €"},
      {"Utf16", "\377\376t\000\n\000\361\000a\000n\000d\000\372\000 \000\254\040\n\000"s,
       "ñandú €"},
      {"MacRoman", "t\n\226and\234 \333\n"s, "ñandú €"},
      {"Koi8R", "t\n\360\322\311\327\305\324\n"s, "Привет"},
  };
  // n gives each case its own file and table.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    const std::string table = "enc_" + std::to_string(n++);
    const auto path = files.write(table + ".csv", c.bytes);
    const Answer done = import(args(path, {header("t", "TEXT")}, table, "public", c.encoding));
    ASSERT_TRUE(done.ok) << done.text;
    EXPECT_EQ(db.scalar("SELECT string_agg(t, '|') FROM " + table), c.text);
  }
}

// The text of each encoding that the page offers, in that encoding's bytes: characters whose
// meaning the preview's decoder and the server's encoding of the same name agree on.
struct EncodedText {
  const char* encoding;
  std::string bytes;  // "a,b" then two records
};

const EncodedText kEncodedTexts[] = {
    {"Utf8", "a,b\nP\303\251rez,Mu\303\261oz\n\342\202\254,x\n"s},
    {"Utf16", "a\000,\000b\000\n\000\351\000,\000\361\000\n\000\254\040,\000x\000\n\000"s},
    {"Latin1", "a,b\nP\351rez,Mu\361oz\n\277,x\n"s},
    {"Cp1252", "a,b\nP\351rez,Mu\361oz\n\200,x\n"s},
    {"Iso8859_2", "a,b\n\243\363d\274,x\ny,z\n"s},
    {"Iso8859_5", "a,b\n\277\340\330\322\325\342,x\ny,z\n"s},
    {"Iso8859_15", "a,b\n\244,\274\ny,z\n"s},
    {"Cp1251", "a,b\n\317\360\350\342\345\362,x\ny,z\n"s},
    {"Koi8R", "a,b\n\360\322\311\327\305\324,x\ny,z\n"s},
    {"ShiftJis", "a,b\n\223\372\226\173,x\ny,z\n"s},
    {"Gbk", "a,b\n\326\320\316\304,x\ny,z\n"s},
    {"Big5", "a,b\n\244\244\244\345,x\ny,z\n"s},
    {"EucJp", "a,b\n\306\374\313\334,x\ny,z\n"s},
    {"MacRoman", "a,b\nP\216rez,Mu\226oz\n\333,x\n"s},
};

// One text behind each byte-order mark, in the mark's own encoding.
struct MarkedText {
  const char* mark;
  std::string bytes;
};

const MarkedText kMarkedTexts[] = {
    {"UTF-8", "\357\273\277a,b\nP\303\251rez,Mu\303\261oz\n\342\202\254,x\n"s},
    {"UTF-16LE",
     "\377\376a\000,\000b\000\n\000P\000\351\000r\000e\000z\000,\000\361\000\n\000\254\040,\000x"
     "\000\n\000"s},
    {"UTF-16BE",
     "\376\377\000a\000,\000b\000\n\000P\000\351\000r\000e\000z\000,\000\361\000\n\040\254\000,"
     "\000x\000\n"s},
};

TEST_F(TableFromFile, ImportsTheRowsThePreviewShowsWhateverTheMarkAndTheChosenEncoding) {
  struct Case {
    std::string label;
    std::string bytes;
    const char* encoding;
  };
  // Each encoding alone, then every mark with every chosen encoding: 14 + 3 × 14 = 56 cases.
  std::vector<Case> cases;
  for (const EncodedText& text : kEncodedTexts)
    cases.push_back({std::string("no mark, ") + text.encoding, text.bytes, text.encoding});
  // A mark decides the encoding of the preview over the chosen one, so it decides the import's.
  for (const MarkedText& text : kMarkedTexts)
    for (const EncodedText& chosen : kEncodedTexts)
      cases.push_back({std::string(text.mark) + " mark, " + chosen.encoding + " chosen", text.bytes,
                       chosen.encoding});

  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string table = "marca_" + std::to_string(n++);
    const std::string path = files.write(table + ".csv", c.bytes).string();
    // The preview uses the same options as the import; it must show three rows, the first being
    // the header a,b.
    const Answer preview = app.call(
        "get_csv_first_rows",
        {{"filePath", path}, {"delimiter", ","}, {"quote", "\""}, {"encoding", c.encoding}});
    ASSERT_TRUE(preview.ok) << preview.text;
    const json rows = preview.value();
    ASSERT_EQ(rows.size(), 3u) << preview.text;
    ASSERT_EQ(rows[0], json::array({"a", "b"})) << preview.text;

    // \N appears in no sample, so no field turns NULL and no row drops out of the string_agg
    // below.
    const Answer done = import(args(path, {header("a", "TEXT"), header("b", "TEXT")}, table,
                                    "public", c.encoding, ",", "\"", "\\N"));
    EXPECT_TRUE(done.ok) << done.text;
    // continue lets the remaining cases run after a failed import.
    if (!done.ok) continue;
    std::string previewed;
    // Rows 1 and 2 of the preview become "a|b" lines joined by line feeds, the same form the SQL
    // side builds in ctid order.
    for (std::size_t i = 1; i < rows.size(); ++i)
      previewed +=
          (i > 1 ? "\n" : "") + rows[i][0].get<std::string>() + "|" + rows[i][1].get<std::string>();
    EXPECT_EQ(db.scalar("SELECT string_agg(a || '|' || b, E'\\n' ORDER BY ctid) FROM " + table),
              previewed);
  }
}

TEST_F(TableFromFile, QuotesInEveryLiteralReachTheServerDoubledAndDoNothingElse) {
  db.exec("CREATE TABLE victima(x int)");
  // A temporary directory whose path holds a single quote.
  testing_support::ScratchDir quoted_root{"pgq-it's"};
  TmpDirOverride quoted_tmp(quoted_root.path());

  struct Case {
    std::string delimiter, quote, null_string, bytes, want;
    std::string option_text;  // how the options must look in the statement the server got
  };
  // The delimiter is a single quote, then the quote character is one, then the null string carries
  // statement text; e.g. "1'\"x'y\"" splits on the quote into 1 and x'y, and "2'NULO" gives 2 and
  // NULL.
  const Case cases[] = {
      {"'", "\"", "NULO", "a'b\n1'\"x'y\"\n2'NULO\n", "1:x'y|2:<null>", "DELIMITER '''',"},
      {",", "'", "-", "a,b\n'x,y',-\n'z''w',v\n", "x,y:<null>|z'w:v", "QUOTE '''',"},
      {",", "\"", "'); DROP TABLE victima; --", "a,b\n1,'); DROP TABLE victima; --\n", "1:<null>",
       "NULL '''); DROP TABLE victima; --'"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option_text);
    const std::string table = "q_" + std::to_string(n++);
    const auto path = files.write(table + ".csv", c.bytes);
    testing_support::ServerLog log;
    const Answer done = import(args(path, {header("a", "TEXT"), header("b", "TEXT")}, table,
                                    "public", "Utf8", c.delimiter, c.quote, c.null_string));
    ASSERT_TRUE(done.ok) << done.text;
    EXPECT_EQ(db.scalar("SELECT string_agg(coalesce(a, '<null>') || ':' || coalesce(b, "
                        "'<null>'), '|' ORDER BY ctid) FROM " +
                        table),
              c.want);
    const std::string sent = untabbed(log.since_of(pid));
    EXPECT_NE(sent.find(c.option_text), std::string::npos) << sent;
    // The copy's path, with its quote doubled inside the literal.
    std::string doubled_root = quoted_root.path().string();
    // Doubles the first single quote of the path, as a SQL literal must.
    doubled_root.replace(doubled_root.find('\''), 1, "''");
    // The copy lives in a pgq-import- directory under TMPDIR, removed after each import.
    EXPECT_NE(sent.find("FROM '" + doubled_root + "/pgq-import-"), std::string::npos) << sent;
    EXPECT_TRUE(empty_dir(quoted_root.path()));
  }
  // victima still exists: the null string stayed inside its literal.
  EXPECT_TRUE(table_exists("public", "victima"));
}

TEST_F(TableFromFile, SendsTheStatementsInTheirExactForm) {
  const auto path = files.write("f.csv", "a,b\n1,2\n");
  testing_support::ServerLog log;
  // With ';' each line is a single field, so COPY into two columns fails after both statements
  // were logged.
  ASSERT_TRUE(import(args(path, {header("a", "INTEGER"), header("b", "REAL")}, "exacta", "public",
                          "Iso8859_15", ";", "|", "\\N"))
                  .ok == false);  // ';' is not the file's delimiter: one column per line fails
  const std::string sent = untabbed(log.since_of(pid));
  EXPECT_NE(sent.find(R"(CREATE TABLE "public"."exacta" ("a" INTEGER,"b" REAL))"),
            std::string::npos)
      << sent;
  // Head and tail are matched apart because the temporary directory's name lies between them;
  // Iso8859_15 reaches the server as LATIN9, and each option sits on its own line in fixed order.
  const std::string copy_head =
      "\n                COPY \"public\".\"exacta\" (\"a\",\"b\")\n"
      "                FROM '";
  const std::string copy_tail =
      "/archivo.csv'\n"
      "                WITH (\n"
      "                    FORMAT csv,\n"
      "                    HEADER true,\n"
      "                    DELIMITER ';',\n"
      "                    ENCODING 'LATIN9',\n"
      "                    QUOTE '|',\n"
      "                    NULL '\\N'\n"
      "                )\n"
      "            ";
  const std::size_t head = sent.find(copy_head);
  ASSERT_NE(head, std::string::npos) << sent;
  EXPECT_NE(sent.find(copy_tail, head), std::string::npos) << sent;
  // The CREATE is undone when the COPY fails.
  EXPECT_FALSE(table_exists("public", "exacta"));
}

TEST_F(TableFromFile, ARefusedDatatypeSendsNoCreateAndLeavesNothing) {
  db.exec("CREATE TABLE victima(x int)");
  const auto path = files.write("f.csv", "a,b\n1,2\n");
  // Lower-case text, a trailing blank, a type outside the three and a type carrying more statement
  // text are all refused.
  for (const std::string type : {"text", "TEXT ", "bigint", "INTEGER); DROP TABLE victima; --"}) {
    SCOPED_TRACE(type);
    testing_support::ServerLog log;
    const Answer refused = import(args(path, {header("a", "TEXT"), header("b", type)}, "rechazo"));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, "Fallo al tratar de crear la tabla: 'el tipo de dato \"" + type +
                                "\" de la columna \"b\" no está permitido; use TEXT, INTEGER o "
                                "REAL'");
    const std::string sent = log.since_of(pid);
    // The refusal comes before any CREATE or COPY reaches the server.
    EXPECT_EQ(sent.find("CREATE TABLE"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("COPY"), std::string::npos) << sent;
    EXPECT_FALSE(table_exists("public", "rechazo"));
  }
  EXPECT_TRUE(table_exists("public", "victima"));
  // The connection is still usable and outside any transaction.
  ASSERT_TRUE(import(args(path, {header("a", "TEXT"), header("b", "TEXT")}, "despues")).ok);
  EXPECT_EQ(db.scalar("SELECT a || b FROM despues"), "12");
}

TEST_F(TableFromFile, AFailingCopyLeavesNoTable) {
  const auto two_fields = files.write("f.csv", "a,b\n1,2\n");
  const auto text_value = files.write("g.csv", "a,b\n1,dos\n");
  struct Case {
    const char* label;
    json arguments;
    std::string prefix;
  };
  // The prefix tells which step failed, COPY or CREATE; no case leaves a table, f5 aside.
  const Case cases[] = {
      {"more headers than fields",
       args(two_fields, {header("a", "TEXT"), header("b", "TEXT"), header("c", "TEXT")}, "f1"),
       "Fallo al copiar el CSV: 'ERROR:  missing data for column \"c\""},
      {"a value the type refuses",
       args(text_value, {header("a", "TEXT"), header("b", "INTEGER")}, "f2"),
       "Fallo al copiar el CSV: 'ERROR:  invalid input syntax for type integer: \"dos\""},
      {"a two-byte delimiter reaches the server",
       args(two_fields, {header("a", "TEXT"), header("b", "TEXT")}, "f3", "public", "Utf8", ";;"),
       "Fallo al copiar el CSV: 'ERROR:  COPY delimiter must be a single one-byte character"},
      {"no headers: the COPY's empty column list", args(two_fields, json::array(), "f4"),
       "Fallo al copiar el CSV: 'ERROR:  syntax error"},
      {"a table that exists", args(two_fields, {header("a", "TEXT"), header("b", "TEXT")}, "f5"),
       "Fallo al tratar de crear la tabla: 'ERROR:  relation \"f5\" already exists"},
      {"a schema that does not exist",
       args(two_fields, {header("a", "TEXT"), header("b", "TEXT")}, "f6", "no_existe"),
       "Fallo al tratar de crear la tabla: 'ERROR:  schema \"no_existe\" does not exist"},
  };
  // f5 exists, empty, before the loop; the final count shows the failed import wrote nothing into
  // it.
  db.exec("CREATE TABLE f5(x int)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Answer failed = import(c.arguments);
    EXPECT_FALSE(failed.ok);
    EXPECT_TRUE(starts_with(failed.text, c.prefix)) << failed.text;
    EXPECT_TRUE(failed.text.ends_with("'")) << failed.text;
    const std::string table = c.arguments["table"];
    // f5 existed before, so its existence shows nothing.
    if (table != "f5") {
      EXPECT_FALSE(table_exists("public", table));
    }
  }
  EXPECT_EQ(db.scalar("SELECT count(*) FROM f5"), "0");
}

TEST_F(TableFromFile, TheCopyKeepsTheSourcesPermissionBits) {
  // The server runs as its own operating-system user only when the tests run as root; otherwise
  // it can read whatever we can, and the bits show nothing.
  if (::geteuid() != 0) GTEST_SKIP() << "the server runs as the test's own user";
  for (const char* encoding : {"Utf8", "MacRoman"}) {
    SCOPED_TRACE(encoding);
    const auto path = files.write(std::string("privado-") + encoding + ".csv", "a\nx\n");
    // 0600 leaves the file readable by its owner only, not by the server's user.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    const Answer denied =
        import(args(path, {header("a", "TEXT")}, std::string("p_") + encoding, "public", encoding));
    EXPECT_FALSE(denied.ok);
    EXPECT_TRUE(starts_with(denied.text, "Fallo al copiar el CSV: 'ERROR:  could not open file"))
        << denied.text;
    EXPECT_NE(denied.text.find("Permission denied"), std::string::npos) << denied.text;

    // The denied import left no table p_<encoding>, so the same name can be imported now.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    const Answer read =
        import(args(path, {header("a", "TEXT")}, std::string("p_") + encoding, "public", encoding));
    EXPECT_TRUE(read.ok) << read.text;
  }
}

TEST_F(TableFromFile, FailuresBeforeTheLockStillRemoveTheDirectory) {
  const auto path = files.write("f.csv", "a\n1\n");
  const Answer missing =
      import(args((files.path() / "no-existe.csv").string(), {header("a", "TEXT")}));
  // A missing source fails while copying into the temporary directory, with the system's error
  // text.
  EXPECT_EQ(missing.text,
            "Error copiando el archivo a la carpeta temporal: No such file or directory");

  {
    // TMPDIR points at a directory that does not exist, so making the temporary directory fails;
    // the fixture's directory returns at the closing brace, before TearDown checks it.
    TmpDirOverride nowhere(files.path() / "no-existe");
    const Answer no_tmp = import(args(path, {header("a", "TEXT")}));
    EXPECT_FALSE(no_tmp.ok);
    EXPECT_TRUE(starts_with(no_tmp.text, "Error creando directorio temporal: ")) << no_tmp.text;
  }

  // Without a connection the file is still copied, then the guard refuses.
  testing_support::CommandRunner unconnected;
  // TearDown's empty check shows the directory was removed after this refusal too.
  const Answer no_connection =
      unconnected.call("table_from_file", args(path, {header("a", "TEXT")}));
  EXPECT_EQ(no_connection.text, "No hay una conexión Activa");
}

TEST(TableFromFileLock, TheFileIsCopiedBeforeTheLockIsRequested) {
  testing_support::TestDatabase db;
  testing_support::CommandRunner app;
  testing_support::ScratchDir files{"pgq-import-src"};
  testing_support::ScratchDir tmp_root{"pgq-import-tmp"};
  TmpDirOverride tmpdir(tmp_root.path());
  ASSERT_TRUE(app.call("database_connect", {{"connectionDetails", details_json(db.details())}}).ok);
  const auto path = files.write("f.csv", "a\n1\n");

  // Another command holds the lock while the import starts.
  runtime::FifoMutex::Guard held = testing_support::run_async(app.state().mutex.lock());
  auto pending =
      app.start("table_from_file", json{{"filePath", path},
                                        {"delimiter", ","},
                                        {"quote", "\""},
                                        {"encoding", "Utf8"},
                                        {"nullString", ""},
                                        {"table", "bloqueo"},
                                        {"schema", "public"},
                                        {"headers", json::array({header("a", "TEXT")})}});
  bool copied = false;
  // Polls up to 200 × 25 ms, 5 s, for archivo.csv in any directory under tmp_root.
  for (int i = 0; i < 200 && !copied; ++i) {
    for (const auto& entry : std::filesystem::directory_iterator(tmp_root.path()))
      copied = copied || std::filesystem::exists(entry.path() / "archivo.csv");
    if (!copied) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_TRUE(copied);
  // Still pending 200 ms after the copy was seen: the copy came before the lock was awaited.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);

  // Releasing the lock lets the import run; afterwards its directory is gone.
  held.release();
  const Answer done = pending.get();
  EXPECT_TRUE(done.ok) << done.text;
  EXPECT_EQ(db.scalar("SELECT a FROM bloqueo"), "1");
  EXPECT_TRUE(empty_dir(tmp_root.path()));
}

}  // namespace
