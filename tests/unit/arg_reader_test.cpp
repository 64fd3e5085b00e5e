/*
 * Tests args::Reader, which reads typed values by key from a command's JSON arguments and refuses
 * bad ones with an ArgError. Each case reads through a Reader built on its own arguments and the
 * command name cmd. refusal() turns the outcome into a string. A refusal and an acceptance are
 * therefore both compared against one whole expected text. The cases cover missing keys, nulls,
 * integer ranges, wrong types, lists, extra keys, case and the order of reads.
 */
#include "args/reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// Only ArgError is caught; any other exception escapes and fails the test as an error.
std::string refusal(const std::function<void()>& read) {
  try {
    read();
  } catch (const args::ArgError& e) {
    return e.what();
  }
  // Returned when the read throws nothing; EXPECT checks inside the read still report on their
  // own.
  return "(accepted)";
}

struct ReadCase {
  const char* label;
  json arguments;
  std::function<void(const args::Reader&)> read;
  std::string expected;  // the whole refusal text, or "(accepted)"
};

TEST(ArgReader, RefusesWithTheFrameAndTheReason) {
  // The lambdas take auto&, so read is a dependent template and has to be called as r.template
  // read<T>. Note that 3.0 is refused for an integer just as 3.5 is: the JSON type decides, not
  // whether the value is whole.
  const std::vector<ReadCase> cases = {
      {"missing key", json::object(), [](auto& r) { r.template read<std::string>("schema"); },
       "invalid args `schema` for command `cmd`: command cmd missing required key schema"},
      {"null text", {{"schema", nullptr}}, [](auto& r) { r.template read<std::string>("schema"); },
       "invalid args `schema` for command `cmd`: invalid type: null, expected a string"},
      {"null integer", {{"nClusters", nullptr}},
       [](auto& r) { r.template read<std::int32_t>("nClusters"); },
       "invalid args `nClusters` for command `cmd`: invalid type: null, expected i32"},
      {"fraction for integer", {{"n", 3.5}}, [](auto& r) { r.template read<std::int32_t>("n"); },
       "invalid args `n` for command `cmd`: invalid type: floating point `3.5`, expected i32"},
      {"whole float for integer", {{"n", 3.0}}, [](auto& r) { r.template read<std::int64_t>("n"); },
       "invalid args `n` for command `cmd`: invalid type: floating point `3.0`, expected i64"},
      {"above i32", {{"n", 2147483648LL}}, [](auto& r) { r.template read<std::int32_t>("n"); },
       "invalid args `n` for command `cmd`: invalid value: integer `2147483648`, expected i32"},
      {"below i32", {{"n", -2147483649LL}}, [](auto& r) { r.template read<std::int32_t>("n"); },
       "invalid args `n` for command `cmd`: invalid value: integer `-2147483649`, expected i32"},
      {"above i64", {{"n", 9223372036854775808ULL}},
       [](auto& r) { r.template read<std::int64_t>("n"); },
       "invalid args `n` for command `cmd`: invalid value: integer `9223372036854775808`, "
       "expected i64"},
      {"i32 bounds", {{"lo", -2147483648LL}, {"hi", 2147483647}},
       [](auto& r) {
         // Both ends of the i32 range read back exactly, so the range check includes them; one
         // past each end is refused in the cases above.
         EXPECT_EQ(r.template read<std::int32_t>("lo"), INT32_MIN);
         EXPECT_EQ(r.template read<std::int32_t>("hi"), INT32_MAX);
       },
       "(accepted)"},
      {"string for integer", {{"n", "5"}}, [](auto& r) { r.template read<std::int32_t>("n"); },
       "invalid args `n` for command `cmd`: invalid type: string \"5\", expected i32"},
      {"integer for double", {{"t", 1}},
       [](auto& r) { EXPECT_EQ(r.template read<double>("t"), 1.0); }, "(accepted)"},
      {"text for boolean", {{"b", "true"}}, [](auto& r) { r.template read<bool>("b"); },
       "invalid args `b` for command `cmd`: invalid type: string \"true\", expected a boolean"},
      {"list with a number", {{"c", json::array({"a", 1})}},
       [](auto& r) { r.template read<std::vector<std::string>>("c"); },
       "invalid args `c` for command `cmd`: invalid type: integer `1`, expected a string"},
      {"object for list", {{"c", json::object()}},
       [](auto& r) { r.template read<std::vector<std::string>>("c"); },
       "invalid args `c` for command `cmd`: invalid type: map, expected a sequence"},
      {"extra keys ignored", {{"schema", "public"}, {"x", 1}},
       [](auto& r) { EXPECT_EQ(r.template read<std::string>("schema"), "public"); }, "(accepted)"},
      {"key case matters", {{"Schema", "public"}},
       [](auto& r) { r.template read<std::string>("schema"); },
       "invalid args `schema` for command `cmd`: command cmd missing required key schema"},
      {"first bad key in reading order", {{"a", nullptr}, {"b", nullptr}},
       [](auto& r) {
         // "a" throws first, so "b" is never read and the text names only "a", though both are
         // null.
         r.template read<std::string>("a");
         r.template read<std::string>("b");
       },
       "invalid args `a` for command `cmd`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh Reader for each case, so nothing from one case reaches the next.
    args::Reader reader(c.arguments, "cmd");
    EXPECT_EQ(refusal([&] { c.read(reader); }), c.expected);
  }
}

TEST(ArgReader, DuplicateKeyCountsOnceWithTheLastValue) {
  // The text holds schema twice; the test expects the later value to be the one the reader
  // returns.
  args::Reader reader(json::parse(R"({"schema":"a","schema":"b"})"), "get_tables");
  EXPECT_EQ(reader.read<std::string>("schema"), "b");
}

}  // namespace
