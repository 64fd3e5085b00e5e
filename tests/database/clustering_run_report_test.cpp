/*
 * Checks how a run turns the text returned by clustering.kmeans_py into a list of name and value
 * items, ending with row_count and column_count. The fixture swaps in a plpgsql kmeans_py that
 * inserts a row into public.huella and returns the single text of public.informe. Each case calls
 * run_with, which stores the report, copies puntos into the work table and runs with three
 * clusters. Failure cases then use nothing_kept and lock_is_free to check that the whole command
 * rolled back.
 */
#include "support/kmeans_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using testing_support::Answer;
using Items = std::vector<std::pair<std::string, std::string>>;

// Start of every answer for a report that cannot be parsed; the quoted cause follows it.
constexpr const char* kUnreadable = "Error al leer el resultado de K-means: '";

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// kmeans_py replaced by one that answers a report text chosen by the test, after leaving a trace
// of its own, so a failed command must undo both the preprocessing and the run.
class RunReport : public testing_support::KmeansTest {
 protected:
  void SetUp() override {
    KmeansTest::SetUp();
    if (HasFatalFailure()) return;
    make_groups();
    // The replacement keeps the seven-parameter signature, so the command's call resolves to it;
    // with informe empty the subquery returns NULL.
    db.exec(
        "CREATE TABLE public.informe (texto text);"
        "CREATE TABLE public.huella (n int4);"
        "CREATE OR REPLACE FUNCTION clustering.kmeans_py(n_clusters int4, init text, "
        "n_init int4, algorithm text, max_iter int4, tol float8, random_state int4) "
        "RETURNS text LANGUAGE plpgsql AS $$ BEGIN INSERT INTO public.huella VALUES (1); "
        "RETURN (SELECT texto FROM public.informe); END $$;");
  }

  // Copying afresh each time restores the three-column work table before the next run adds its
  // numbering column.
  Answer run_with(const std::string& report_sql) {
    db.exec("DELETE FROM public.informe; INSERT INTO public.informe VALUES (" + report_sql + ");");
    const Answer copied = load("puntos");
    EXPECT_TRUE(copied.ok) << copied.text;
    return run(3);
  }

  // The run's trace is gone, and cl_data still has only its three copied columns, so the
  // preprocessing was undone too.
  bool nothing_kept() {
    return db.scalar("SELECT count(*) FROM public.huella") == "0" &&
           db.scalar(
               "SELECT count(*) FROM information_schema.columns WHERE table_schema = "
               "'clustering' AND table_name = 'cl_data'") == "3";
  }
};

TEST_F(RunReport, PiecesSplitAtTheFirstColonAndDropWhatFollowsASecondOne) {
  struct Case {
    const char* report;  // as an SQL literal
    Items items;         // before row_count and column_count
  };
  // 'a:b:c' gives a and b, and 'a::b' gives a and an empty value. Report names equal to row_count
  // or column_count stay ordinary items ahead of the appended pair.
  const Case cases[] = {
      {"'inertia:12.5,n_iter:7,time_fit:0.03'",
       {{"inertia", "12.5"}, {"n_iter", "7"}, {"time_fit", "0.03"}}},
      {"'a:b:c'", {{"a", "b"}}},
      {"' a : b '", {{" a ", " b "}}},
      {"'a:'", {{"a", ""}}},
      {"':b'", {{"", "b"}}},
      {"':'", {{"", ""}}},
      {"'x:1,x:2'", {{"x", "1"}, {"x", "2"}}},
      {"'a::b'", {{"a", ""}}},
      {"'row_count:1,column_count:2'", {{"row_count", "1"}, {"column_count", "2"}}},
      {"'t:hora 10:30,ñ:año'", {{"t", "hora 10"}, {"ñ", "año"}}},
  };
  // huella is never emptied in this test, so its count must equal the successful runs so far.
  int runs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    const Answer a = run_with(c.report);
    ASSERT_TRUE(a.ok) << a.text;
    ++runs;
    Items got;
    for (const auto& item : a.value()) got.emplace_back(item["name"], item["value"]);
    Items expected = c.items;
    expected.emplace_back("row_count", "36");
    // The copy's three columns and the row numbers that the preprocessing adds.
    expected.emplace_back("column_count", "4");
    EXPECT_EQ(got, expected);
    // A successful run commits its own writes with the preprocessing.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM public.huella"), std::to_string(runs));
  }
}

TEST_F(RunReport, AnUnreadableReportFailsAndUndoesTheWholeCommand) {
  const char* cases[] = {"''", "','", "'a:1,,b:2'", "'a:1,'", "',a:1'", "'a:1,b'", "'sin'", "NULL"};
  for (const char* report : cases) {
    SCOPED_TRACE(report);
    // Emptied per case so that nothing_kept judges only this run.
    db.exec("DELETE FROM public.huella");
    const Answer a = run_with(report);
    EXPECT_FALSE(a.ok) << a.text;
    EXPECT_TRUE(starts_with(a.text, kUnreadable)) << a.text;
    EXPECT_EQ(a.text.back(), '\'') << a.text;
    EXPECT_TRUE(nothing_kept());
    EXPECT_TRUE(lock_is_free());
  }
}

TEST_F(RunReport, AReportOfAnotherTypeIsNoReport) {
  // The return type changes from text to int4, which requires dropping the function instead of
  // replacing it.
  db.exec(
      "DROP FUNCTION clustering.kmeans_py;"
      "CREATE FUNCTION clustering.kmeans_py(n_clusters int4, init text, n_init int4, "
      "algorithm text, max_iter int4, tol float8, random_state int4) RETURNS int4 "
      "LANGUAGE plpgsql AS $$ BEGIN INSERT INTO public.huella VALUES (1); RETURN 7; END $$;");
  const Answer a = run_with("'a:1'");
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(starts_with(a.text, kUnreadable)) << a.text;
  EXPECT_NE(a.text.find("result"), std::string::npos) << "the cause names the column";
  EXPECT_TRUE(nothing_kept());
}

}  // namespace
