/*
 * Runs queries through pg::Connection against a live test database and checks how bound parameters
 * and result columns are typed, how kept statements are prepared and counted, how server errors
 * are reported and how rows are streamed to a callback. Each test gets a fresh TestDatabase and
 * one connection opened from it by the fixture. The query helper drives the connection's coroutine
 * to completion with run_async, so every test body reads as plain synchronous code.
 */
#include "database/pg/connection.hpp"
#include "database/pg/error.hpp"
#include "database/pg/type_oids.hpp"
#include "support/async_run.hpp"
#include "support/test_database.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using testing_support::run_async;

class PgQuery : public ::testing::Test {
 protected:
  testing_support::TestDatabase db;
  pg::Connection conn = db.connect();

  // Keeps statements by default, so the same text is prepared once and reused; callers pass
  // Cache::none to run without leaving a prepared statement behind.
  pg::Result query(std::string_view sql, std::vector<pg::Param> params = {},
                   pg::Cache cache = pg::Cache::keep) {
    return run_async(conn.query(sql, std::move(params), cache));
  }
  // What the server itself says about prepared statements of this very session.
  std::int64_t prepared_on_server() {
    // Runs with Cache::none so that counting does not itself add a prepared statement to the
    // number it reports.
    return query("SELECT count(*) AS n FROM pg_prepared_statements", {}, pg::Cache::none)
        .row(0)
        .int8("n");
  }
};

TEST_F(PgQuery, BoundValuesArriveExactlyWithTheirTypes) {
  const double tricky = 0.1 + 0.2;  // not exact in decimal text of 15 digits
  const auto row =
      query(
          "SELECT $1 AS t, pg_typeof($1)::text AS tt, $2 AS i4, pg_typeof($2)::text AS ti4, "
          "$3 AS i8, pg_typeof($3)::text AS ti8, $4 AS f8, $5 AS b, $6 AS q, $7 AS i2, $8 AS f4",
          {pg::Param("it's \"quoted\" ñ"), std::int32_t{-2147483647 - 1},
           std::int64_t{std::numeric_limits<std::int64_t>::max()}, tricky, true,
           pg::Param::null(pg::oid::int4), std::int16_t{-32768}, 1.5f})
          .row(0);
  EXPECT_EQ(row.text("t"), "it's \"quoted\" ñ");
  EXPECT_EQ(row.text("tt"), "text");
  EXPECT_EQ(row.int4("i4"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(row.text("ti4"), "integer");
  EXPECT_EQ(row.int8("i8"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(row.text("ti8"), "bigint");
  // Exact equality means the double arrives with no digits lost.
  EXPECT_EQ(row.float8("f8"), tricky);
  EXPECT_TRUE(row.boolean("b"));
  EXPECT_EQ(row.get_optional<std::int32_t>("q"), std::nullopt);
  EXPECT_EQ(row.int2("i2"), -32768);
  EXPECT_EQ(row.float4("f4"), 1.5f);
}

TEST_F(PgQuery, ReadsCheckTheColumnTypeStrictly) {
  const auto row =
      query(
          "SELECT 1::int8 AS big, 1::int4 AS small, NULL::int8 AS nothing, 'x'::varchar AS v, "
          "'y'::bpchar(3) AS fill, 'n'::name AS nm, 1.5::float8 AS f, 2 AS \"Mixed Case\"")
          .row(0);
  // Each typed getter throws DecodeError on a column of any other type, even one that would widen,
  // such as int4 read through int8.
  EXPECT_THROW(row.int4("big"), pg::DecodeError);
  EXPECT_THROW(row.int8("small"), pg::DecodeError);
  EXPECT_THROW(row.text("big"), pg::DecodeError);
  EXPECT_THROW(row.float4("f"), pg::DecodeError);
  EXPECT_THROW(row.int8("nothing"), pg::DecodeError) << "NULL where a value is required";
  EXPECT_EQ(row.get_optional<std::int64_t>("nothing"), std::nullopt);
  EXPECT_EQ(row.get_optional<std::string>("nothing"), std::nullopt)
      << "a NULL is not tested against the type";
  EXPECT_THROW(row.int8("absent"), pg::DecodeError);
  EXPECT_EQ(row.text("v"), "x");
  // bpchar(3) pads the one character to three, and text() returns that padding.
  EXPECT_EQ(row.text("fill"), "y  ");
  EXPECT_EQ(row.text("nm"), "n");
  // Names match exactly: no folding of case as PQfnumber would do.
  EXPECT_EQ(row.int4("Mixed Case"), 2);
  EXPECT_THROW(row.int4("mixed case"), pg::DecodeError);
}

TEST_F(PgQuery, CitextIsTextOnceTheExtensionExists) {
  db.exec("CREATE EXTENSION citext");
  // A new connection is opened after the extension is created, and the citext column is read
  // through text() on it.
  pg::Connection fresh = db.connect();
  const auto row =
      run_async(fresh.query("SELECT 'AbC'::citext AS c, 'x'::text AS t", {}, pg::Cache::none))
          .row(0);
  EXPECT_EQ(row.text("c"), "AbC");
}

TEST_F(PgQuery, KeptStatementsArePreparedOnceAndUncachedOnesLeaveNothing) {
  ASSERT_EQ(prepared_on_server(), 0);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(query("SELECT $1::int4 + 1 AS n", {std::int32_t{i}}).row(0).int4("n"), i + 1);
  EXPECT_EQ(prepared_on_server(), 1) << "the same text is prepared once and reused";
  query("SELECT $1::text AS t", {"a"}, pg::Cache::none);
  EXPECT_EQ(prepared_on_server(), 1) << "an uncached statement leaves no prepared form";
  EXPECT_EQ(conn.cached_statement_count(), 1u);
}

TEST_F(PgQuery, ServerErrorsCarryLibpqTextAndLeaveTheConnectionUsable) {
  try {
    query("SELECT * FROM no_such_table");
    FAIL() << "expected an error";
  } catch (const pg::Error& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("relation \"no_such_table\" does not exist"), std::string::npos) << text;
    // libpq error messages end in a newline; the Error text must come with it trimmed.
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(e.sqlstate(), "42P01");
  }
  EXPECT_EQ(conn.cached_statement_count(), 0u) << "a statement that failed to prepare is not kept";
  EXPECT_EQ(query("SELECT 7 AS n").row(0).int4("n"), 7);
}

TEST_F(PgQuery, QueryOneAndOptional) {
  EXPECT_EQ(run_async(conn.query_one("SELECT 5 AS n")).int4("n"), 5);
  // query_one throws when no row comes back, while query_optional answers an empty optional for
  // the same query.
  EXPECT_THROW(run_async(conn.query_one("SELECT 5 AS n WHERE false")), pg::Error);
  EXPECT_FALSE(run_async(conn.query_optional("SELECT 5 AS n WHERE false")).has_value());
}

TEST_F(PgQuery, RowsAsTheyArriveSeeEveryRowAndSurviveAFailingCallback) {
  std::int64_t sum = 0, count = 0;
  run_async(conn.query_each("SELECT g::int8 AS g FROM generate_series(1, $1) g",
                            {std::int64_t{20000}}, [&](const pg::Row& row) {
                              sum += row.int8("g");
                              ++count;
                            }));
  EXPECT_EQ(count, 20000);
  // The sum of 1..20000 is 20000 * 20001 / 2 = 200010000, so a lost or doubled row would show.
  EXPECT_EQ(sum, 20000LL * 20001 / 2);

  int seen = 0;
  EXPECT_THROW(run_async(conn.query_each("SELECT g FROM generate_series(1, 100) g", {},
                                         [&](const pg::Row&) {
                                           ++seen;
                                           throw std::runtime_error("stop");
                                         })),
               std::runtime_error);
  // The throw on the first row stops further callbacks and reaches the caller as the same
  // exception type.
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(query("SELECT 1 AS n").row(0).int4("n"), 1) << "the rest was drained";
}

TEST_F(PgQuery, ScriptsRunSeveralStatements) {
  run_async(conn.execute_script("CREATE TABLE s(a int); INSERT INTO s VALUES (1), (2);"));
  EXPECT_EQ(db.scalar("SELECT count(*) FROM s"), "2");
  // The first statement succeeds and the second fails on a missing table, and the whole call
  // throws.
  EXPECT_THROW(run_async(conn.execute_script("SELECT 1; SELECT * FROM nope;")), pg::Error);
}

}  // namespace
