/*
 * Checks that args::Reader refuses any name longer than 63 bytes under the key it came from,
 * whether it arrives as a single value, as a list entry or as a header's name. Refusals of other
 * kinds keep their own message. Each case pairs arguments with a function that reads them. refusal
 * runs that function against a reader for cut_table_columns and turns its outcome into text, which
 * is compared with the case's expected message, usually built by too_long.
 */
#include "args/name.hpp"
#include "args/reader.hpp"
#include "database/csv/header.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// 31 two-byte letters and one ASCII letter: 32 characters, 63 bytes.
const std::string kFits = repeated("ñ", 31) + "a";
const std::string kOver = kFits + "b";  // 64 bytes; the server would cut it to kFits

// Returns "(accepted)" when read throws nothing. Only args::ArgError is caught, so any other
// exception escapes and fails the test through gtest instead of matching an expected text.
std::string refusal(const json& arguments, const std::function<void(const args::Reader&)>& read) {
  const args::Reader reader(arguments, "cut_table_columns");
  try {
    read(reader);
  } catch (const args::ArgError& e) {
    return e.what();
  }
  return "(accepted)";
}

// shown is the name exactly as the message prints it, already escaped or cut by the caller. bytes
// is the whole byte length, for example 64 for kOver.
std::string too_long(const std::string& shown, const std::string& key, std::size_t bytes) {
  return "El nombre \"" + shown + "\" de `" + key + "` es demasiado largo: ocupa " +
         std::to_string(bytes) + " bytes y PostgreSQL admite como máximo 63 bytes por nombre.";
}

struct NameCase {
  const char* label;
  json arguments;
  std::function<void(const args::Reader&)> read;
  std::string expected;
};

// Bytes count, not characters; every way a name arrives keeps the one limit; the other refusals
// keep their own frame and the first bad key in reading order is still the one reported.
TEST(NameKind, RefusesANameOverSixtyThreeBytesUnderItsKey) {
  // name(key) builds a reader for one Name under key. names and headers read whole lists, so a
  // refusal there still reports the list's key, "columns" or "headers", not the entry's position.
  const auto name = [](const char* key) {
    return [key](const args::Reader& r) { r.read<args::Name>(key); };
  };
  const auto names = [](const args::Reader& r) { r.read<std::vector<args::Name>>("columns"); };
  const auto headers = [](const args::Reader& r) {
    r.read<std::vector<database::csv::Header>>("headers");
  };
  const std::vector<NameCase> cases = {
      {"63 bytes in 32 characters", {{"newTable", kFits}}, name("newTable"), "(accepted)"},
      {"64 bytes", {{"newTable", kOver}}, name("newTable"), too_long(kOver, "newTable", 64)},
      {"64 bytes ending in a two-byte letter",
       {{"t", repeated("ñ", 32)}},
       name("t"),
       too_long(repeated("ñ", 32), "t", 64)},
      {"quotes shown escaped",
       {{"t", repeated("\"", 64)}},
       name("t"),
       too_long(repeated("\\\"", 64), "t", 64)},
      {"a very long name by its beginning, never cut inside a letter",
       {{"t", "a" + repeated("ñ", 100000)}},
       name("t"),
       "El nombre \"a" + repeated("ñ", 63) +
           "\"… de `t` es demasiado largo: ocupa 200001 "
           "bytes y PostgreSQL admite como máximo 63 bytes por nombre."},
      {"empty", {{"t", ""}}, name("t"), "(accepted)"},
      {"wrong kind keeps the reader's frame",
       {{"t", 5}},
       name("t"),
       "invalid args `t` for command `cut_table_columns`: invalid type: integer `5`, expected a "
       "string"},
      {"any entry of a list",
       {{"columns", json::array({"id", kFits, kOver})}},
       names,
       too_long(kOver, "columns", 64)},
      {"a list entry of the wrong kind first",
       {{"columns", json::array({1, kOver})}},
       names,
       "invalid args `columns` for command `cut_table_columns`: invalid type: integer `1`, "
       "expected a string"},
      {"a header's name, as an object or a pair",
       {{"headers",
         json::array({{{"name", kFits}, {"datatype", "TEXT"}}, json::array({kOver, "TEXT"})})}},
       headers,
       too_long(kOver, "headers", 64)},
      {"a header's datatype is not a name",
       {{"headers", json::array({{{"name", "a"}, {"datatype", kOver}}})}},
       headers,
       "(accepted)"},
      {"first bad key in reading order",
       {{"sourceTable", kOver}, {"newTable", nullptr}},
       [](const args::Reader& r) {
         // sourceTable throws first, so the null under newTable is never read. That is why the
         // expected text names sourceTable alone.
         r.read<args::Name>("sourceTable");
         r.read<args::Name>("newTable");
       },
       too_long(kOver, "sourceTable", 64)},
  };
  // Guards the boundary every case relies on: "ñ" takes two bytes, so 31×2+1 gives 63.
  ASSERT_EQ(kFits.size(), 63u);
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(refusal(c.arguments, c.read), c.expected);
  }
}

}  // namespace
