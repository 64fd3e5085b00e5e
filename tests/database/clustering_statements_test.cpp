/*
 * Checks the exact SQL the clustering commands send to the server, using the KmeansTest fixture.
 * The statements that must be cached, with their parameter types, are listed once. They are
 * compared with the connection's prepared statements after two rounds of commands. Statements that
 * must not be cached are matched in the captured server log in the form the log gives them. A
 * third test asks for result pages whose offsets reach the int32 limit and expects either one
 * unnamed page query followed by a rollback, or nothing sent at all.
 */
#include "support/kmeans_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using testing_support::Answer;

// The statements as the server must receive them, written here on their own, whitespace
// included; their lengths guard the blanks that are easy to lose.
struct Expected {
  // Shown through SCOPED_TRACE, so a failure names the statement.
  const char* label;
  std::string text;
  std::size_t length;  // 0: not fixed
  const char* types;   // the parameter types as the server lists them
};

// $1..$7 of the run and the estimates: int4, text, int4, text, int4, float8, int4.
constexpr const char* kSettings =
    "{integer,text,integer,text,integer,\"double precision\",integer}";

// Built once on first call as a function-local static, so every test reads the same vector;
// entries are matched by whole text, so one changed blank makes the statement count as missing.
const std::vector<Expected>& cached_statements() {
  static const std::vector<Expected> kTexts = {
      {"drop", "drop table if exists clustering.cl_data", 0, "{}"},
      {"create", "create table clustering.cl_data as select * from \"public\".\"puntos\"", 0, "{}"},
      {"record load", "select clustering.load_py(source_schema=>$1, source_table=>$2)", 0,
       "{text,text}"},
      {"preprocess", "select clustering.preprocessing_py()", 0, "{}"},
      {"run",
       "SELECT clustering.kmeans_py \n            (\n                n_clusters=>$1,\n       "
       "         init=>$2,\n                n_init=>$3,\n                algorithm=>$4,\n      "
       "          max_iter=>$5,\n                tol=>$6,\n                random_state=>$7\n  "
       "          ) AS result\n        ",
       280, kSettings},
      {"row count", "SELECT count(*) AS count FROM clustering.cl_data", 0, "{}"},
      {"column count",
       "\n            SELECT count(*) AS count\n            FROM information_schema.columns\n "
       "           WHERE table_name = 'cl_data' \n            AND table_schema = 'clustering';\n"
       "    ",
       173, "{}"},
      {"elbow",
       "SELECT clustering.elbow_py\n            (\n                n_max=>$1,\n                "
       "init=>$2,\n                n_init=>$3,\n                algorithm=>$4,\n                "
       "max_iter=>$5,\n                tol=>$6,\n                random_state=>$7\n            "
       ") AS result\n        ",
       273, kSettings},
      {"elbow points",
       "\n            SELECT\n                k AS x,\n                inertia AS y\n            "
       "FROM\n                clustering.cl_elbow\n            ORDER BY k\n        ",
       157, "{}"},
      {"silhouette",
       "SELECT \n            silhouette_py::Integer AS result\n        FROM\n            "
       "clustering.silhouette_py\n                (\n                    n_max=>$1,\n         "
       "           init=>$2,\n                    n_init=>$3,\n                    "
       "algorithm=>$4,\n                    max_iter=>$5,\n                    tol=>$6,\n     "
       "               random_state=>$7\n                )\n        ",
       375, kSettings},
      {"silhouette points",
       "\n            SELECT\n                k AS x,\n                silhouette_index AS y\n  "
       "          FROM\n                clustering.cl_silhouette\n            ORDER BY k\n      "
       "  ",
       171, "{}"},
      {"summary",
       "\n            SELECT\n                cluster,\n                count,\n               "
       " percentage\n            FROM\n                clustering.summary_py()\n        ",
       160, "{}"},
  };
  return kTexts;
}

// The offset is written into the text, not bound, so each offset is a different statement; offset
// "10" gives a query ending in OFFSET 10 followed by LIMIT 10.
std::string results_page(const std::string& offset) {
  return "\n            SELECT * \n            FROM clustering.cl_result\n            OFFSET " +
         offset + " \n            LIMIT 10\n        ";
}

// How the server log shows one statement sent unnamed: continuation lines start with a tab.
std::string logged_unnamed(const std::string& text) {
  std::string out = "LOG:  execute <unnamed>: ";
  // Each newline becomes newline plus tab, so "a\nb" turns into "LOG:  execute <unnamed>:
  // a\n\tb\n"; the closing newline keeps a text from matching a longer statement that begins with
  // it.
  for (char c : text) out += c == '\n' ? std::string("\n\t") : std::string(1, c);
  return out + "\n";
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // Restarting one character past each hit also counts overlapping matches.
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class ClusteringStatements : public testing_support::KmeansTest {
 protected:
  void SetUp() override {
    KmeansTest::SetUp();
    // A fatal failure in the base setup only returns from that function, so make_groups is skipped
    // here rather than run on a broken fixture.
    if (HasFatalFailure()) return;
    make_groups();
  }
};

TEST_F(ClusteringStatements, TheTextsWeCompareWithHaveTheirStatedLengths) {
  for (const Expected& e : cached_statements()) {
    SCOPED_TRACE(e.label);
    // Entries with length 0 are skipped; a nonzero length catches a lost blank or newline in the
    // literal.
    if (e.length) {
      EXPECT_EQ(e.text.size(), e.length);
    }
  }
}

TEST_F(ClusteringStatements, TheServerKeepsExactlyTheCachedTextsAndNoneOfTheOthers) {
  testing_support::ServerLog log;
  for (const Answer& a :
       {load("puntos"), run(3), elbow(4), silhouette(4), app.call("kmeans_summary"),
        app.call("kmeans_centroids"), results(-1), results(1)})
    ASSERT_TRUE(a.ok) << a.text;
  // A second round must reuse what the first prepared, not prepare again.
  for (const Answer& a : {load("puntos"), run(3), app.call("kmeans_summary"), results(0)})
    ASSERT_TRUE(a.ok) << a.text;

  // Read after both rounds, so a statement prepared again in the second round would appear twice
  // and fail the count of one.
  const auto prepared = prepared_statements();
  for (const Expected& e : cached_statements()) {
    SCOPED_TRACE(e.label);
    const auto found = std::count_if(prepared.begin(), prepared.end(),
                                     [&](const auto& p) { return p.statement == e.text; });
    ASSERT_EQ(found, 1) << "kept once on the connection";
    const auto& p = *std::find_if(prepared.begin(), prepared.end(),
                                  [&](const auto& q) { return q.statement == e.text; });
    // Types are compared as the server's brace-list text: kSettings for run, elbow and silhouette,
    // and {} for the statements without parameters.
    EXPECT_EQ(p.types, e.types);
  }
  for (const auto& p : prepared) {
    SCOPED_TRACE(p.statement);
    for (const char* uncached :
         {"select * from clustering.centroids_py()", "SELECT * FROM clustering.cl_centroids",
          "select * from clustering.result_py()"})
      EXPECT_NE(p.statement, uncached);
    // Nothing naming cl_result may be prepared, which keeps the per-offset page texts off the
    // connection.
    EXPECT_EQ(p.statement.find("cl_result"), std::string::npos);
  }

  // The four statements that leave nothing behind went out unnamed, exactly so.
  const std::string sent = log.since_of(pid);
  EXPECT_EQ(occurrences(sent, logged_unnamed("select * from clustering.centroids_py()")), 1u);
  EXPECT_EQ(occurrences(sent, logged_unnamed("SELECT * FROM clustering.cl_centroids")), 1u);
  EXPECT_EQ(occurrences(sent, logged_unnamed("select * from clustering.result_py()")), 1u);
  // The two OFFSET 0 pages come from results(-1) in the first round and results(0) in the second;
  // results(1) gives the single OFFSET 10.
  EXPECT_EQ(occurrences(sent, logged_unnamed(results_page("0"))), 2u) << sent;
  EXPECT_EQ(occurrences(sent, logged_unnamed(results_page("10"))), 1u) << sent;
  // The seven settings travel as bound values, unchanged.
  EXPECT_EQ(occurrences(sent,
                        "DETAIL:  parameters: $1 = '3', $2 = 'k-means++', $3 = '10', "
                        "$4 = 'lloyd', $5 = '300', $6 = '0.0001', $7 = '2'\n"),
            2u);
  // run(3) is called twice for the two '3' lines; elbow(4) and silhouette(4) give the two '4'
  // lines.
  EXPECT_EQ(occurrences(sent,
                        "DETAIL:  parameters: $1 = '4', $2 = 'k-means++', $3 = '10', "
                        "$4 = 'lloyd', $5 = '300', $6 = '0.0001', $7 = '2'\n"),
            2u);
  // And the load's two names, once per load.
  EXPECT_EQ(occurrences(sent, "DETAIL:  parameters: $1 = 'public', $2 = 'puntos'\n"), 2u);
}

TEST_F(ClusteringStatements, ResultPagesReadTenRowsFromPageTimesTenAndNeverAWrappedOffset) {
  ASSERT_TRUE(load("puntos").ok);
  ASSERT_TRUE(run(3).ok);
  ASSERT_TRUE(results(-1).ok);

  struct Case {
    std::int32_t page;
    const char* offset;  // what the server must see; nullptr: nothing at all is sent
  };
  // The offset is page times ten: 214'748'364 gives 2147483640, still inside int32, while
  // 214'748'365 would give 2147483650, past 2147483647, so that page and INT32_MAX must send
  // nothing.
  const Case cases[] = {
      {4, "40"}, {214'748'364, "2147483640"}, {214'748'365, nullptr}, {2'147'483'647, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    // Created inside the loop so each case reads only its own traffic.
    testing_support::ServerLog log;
    const Answer page = results(c.page);
    ASSERT_TRUE(page.ok) << page.text;
    // Pages that send nothing still answer ok, with empty column and value lists.
    EXPECT_EQ(page.text, R"({"columns":[],"values":[]})") << "36 rows end before page 4";
    const std::string sent = log.since_of(pid);
    if (c.offset) {
      EXPECT_EQ(occurrences(sent, logged_unnamed(results_page(c.offset))), 1u) << sent;
      // An empty page commits nothing.
      EXPECT_EQ(occurrences(sent, "execute <unnamed>: COMMIT"), 0u) << sent;
      EXPECT_EQ(occurrences(sent, "execute <unnamed>: ROLLBACK"), 1u) << sent;
    } else {
      // Not even a BEGIN or ROLLBACK may reach the server for an overflowing page.
      EXPECT_EQ(sent, "");
    }
  }
  // After both sent and unsent pages, the lock must not be left held.
  EXPECT_TRUE(lock_is_free());
}

}  // namespace
