/*
 * Checks database::get_value_as_string against real server values. Every case is one column of a
 * single SELECT, and each cell must turn into its expected text, or into no text for NULL, for
 * non-finite numerics and for the types it does not render. Numerics keep the digit groups the
 * value carries, and floats print as the shortest positional text that round-trips. The one-byte
 * "char" prints as a signed number, and text-like types pass unchanged.
 */
#include "database/mod/cell_text.hpp"
#include "support/async_run.hpp"
#include "support/test_database.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using testing_support::run_async;

// An empty text means the function must return nullopt for that cell.
struct CellCase {
  const char* expression;  // one SQL value, as the server sends it to us
  std::optional<std::string> text;
};

// 1e21 as a float8 must come out as 1 followed by these 21 zeros, in positional rather than
// exponent form.
const std::string kTwentyOneZeros(21, '0');

TEST(GetValueAsString, RendersEveryServerTypeAsTheTablesShowIt) {
  testing_support::TestDatabase db;
  // citext and the mood enum exist only so their values can be selected; money_t gives a numeric
  // column with a declared scale of 2.
  db.exec(
      "CREATE EXTENSION citext; CREATE TYPE mood AS ENUM ('alegre');"
      "CREATE TABLE money_t(m numeric(10,2)); INSERT INTO money_t VALUES (12.50);");
  // 12.50 stored as numeric(10,2) prints 12.5000, from its fractional group 5000 rather than from
  // the declared two digits. 16777217 as float4 prints 16777216, because a float4 cannot hold 2^24
  // + 1.
  const CellCase cases[] = {
      // numerics: the value's own digit groups, not the declared scale
      {"(SELECT m FROM money_t)", "12.5000"},
      {"3::numeric", "3"},
      {"3.00::numeric(5,2)", "3"},
      {"0.00::numeric(4,2)", "0"},
      {"-0.5::numeric", "-0.5000"},
      {"0.0012::numeric", "0.0012"},
      {"0.000001::numeric", "0.00000100"},
      {"0.0000001::numeric", "1.0E-7"},
      {"0.00000001::numeric", "1E-8"},
      {"0.00000123::numeric", "0.00000123"},
      {"0.000000123::numeric", "1.23000E-7"},  // groups 0012 3000: D = 123000
      {"1e15::numeric", "1000000000000000"},
      {"1e16::numeric", "1e+16"},
      {"1234e16::numeric", "1234e+16"},
      {"-10000::numeric", "-10000"},
      {"123456.789::numeric", "123456.7890"},
      {"'NaN'::numeric", std::nullopt},
      {"'Infinity'::numeric", std::nullopt},
      {"'-Infinity'::numeric", std::nullopt},
      // floats: shortest round trip, positional
      {"3.0::float8", "3"},
      {"0.1::float4", "0.1"},
      {"0.1::float8", "0.1"},
      {"1e21::float8", "1" + kTwentyOneZeros},
      {"2.5e-5::float8", "0.000025"},
      {"'-0'::float8", "-0"},
      {"'NaN'::float8", "NaN"},
      {"'Infinity'::float8", "inf"},
      {"'-Infinity'::float4", "-inf"},
      {"16777217::float4", "16777216"},
      // integers
      {"(-5)::int2", "-5"},
      {"(-2147483648)::int4", "-2147483648"},
      {"9223372036854775807::int8", "9223372036854775807"},
      // the one-byte "char" as a signed number
      {"'A'::\"char\"", "65"},
      {"(-56)::\"char\"", "-56"},
      {"''::\"char\"", "0"},
      // booleans
      {"true", "true"},
      {"false", "false"},
      // text-like types, unchanged
      {"'Año \"x\"'::text", "Año \"x\""},
      {"'v'::varchar(5)", "v"},
      {"'ab'::char(4)", "ab  "},
      {"'n'::name", "n"},
      {"'u'::unknown", "u"},
      {"'CiTeXt'::citext", "CiTeXt"},
      // NULL of any type
      {"NULL::int4", std::nullopt},
      {"NULL::text", std::nullopt},
      {"NULL::numeric", std::nullopt},
      {"NULL::date", std::nullopt},
      // every other type
      {"'2024-01-31'::date", std::nullopt},
      {"'2024-01-31 10:00'::timestamp", std::nullopt},
      {"'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid", std::nullopt},
      {"'{\"a\":1}'::json", std::nullopt},
      {"'{\"a\":1}'::jsonb", std::nullopt},
      {"'\\x00'::bytea", std::nullopt},
      {"ARRAY[1,2]", std::nullopt},
      {"1::money", std::nullopt},
      {"'10.0.0.1'::inet", std::nullopt},
      {"1::oid", std::nullopt},
      {"'1 day'::interval", std::nullopt},
      {"'alegre'::mood", std::nullopt},
  };
  // All cases go into one statement, aliased by position, as in "SELECT (SELECT m FROM money_t) AS
  // c0, 3::numeric AS c1, ...", so a single row holds every value.
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < std::size(cases); ++i)
    sql += (i ? ", " : "") + std::string(cases[i].expression) + " AS c" + std::to_string(i);

  pg::Connection conn = db.connect();
  const pg::Result result = run_async(conn.query(sql, {}, pg::Cache::none));
  // The ASSERT stops the test before row(0) is read from an empty result.
  ASSERT_EQ(result.size(), 1);
  const pg::Row row = result.row(0);
  // Each column is looked up by its alias, so case i's expected text is compared with column "ci".
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].expression);
    EXPECT_EQ(database::get_value_as_string(row, "c" + std::to_string(i)), cases[i].text);
  }
  // A missing column yields nullopt, and so does "C0", which differs from "c0" only in case.
  EXPECT_EQ(database::get_value_as_string(row, "no_such_column"), std::nullopt);
  EXPECT_EQ(database::get_value_as_string(row, "C0"), std::nullopt) << "names match exactly";
}

}  // namespace
