#include "database/tree/split_part_names.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace {

struct NamesCase {
  std::int64_t percentage;
  std::string train, test;
};

// The names follow any percentage, however far out of range: the test part's number is computed
// exactly even where 100 - percentage does not fit a 64-bit integer.
TEST(SplitPartNames, SchemaTableAndBothPercentages) {
  const std::vector<NamesCase> cases = {
      {70, "public_iris_e70", "public_iris_p30"},
      {0, "public_iris_e0", "public_iris_p100"},
      {100, "public_iris_e100", "public_iris_p0"},
      {-5, "public_iris_e-5", "public_iris_p105"},
      {150, "public_iris_e150", "public_iris_p-50"},
      {std::numeric_limits<std::int64_t>::max(), "public_iris_e9223372036854775807",
       "public_iris_p-9223372036854775707"},
      {std::numeric_limits<std::int64_t>::min(), "public_iris_e-9223372036854775808",
       "public_iris_p9223372036854775908"},
  };
  for (const NamesCase& c : cases) {
    SCOPED_TRACE(c.percentage);
    EXPECT_EQ(database::tree::train_part_name("public", "iris", c.percentage), c.train);
    EXPECT_EQ(database::tree::test_part_name("public", "iris", c.percentage), c.test);
  }
  // Names are joined as they are; quoting them is the statement's business.
  EXPECT_EQ(database::tree::train_part_name("esq'uno", "O'Neil", 70), "esq'uno_O'Neil_e70");
}

// The same table of names as the split page's test and the database function's
// (tests/fixtures/split_part_names.json): capitals, blanks, letters beyond ASCII, quotes, and
// names of 63 and 64 bytes.
TEST(SplitPartNames, AgreeWithTheSharedTableOfNames) {
  std::ifstream file(std::string(PGQ_SOURCE_DIR) + "/tests/fixtures/split_part_names.json");
  ASSERT_TRUE(file) << "no tests/fixtures/split_part_names.json";
  const nlohmann::json fixture = nlohmann::json::parse(file);
  ASSERT_FALSE(fixture.at("cases").empty());
  for (const nlohmann::json& c : fixture.at("cases")) {
    const auto schema = c.at("schema").get<std::string>();
    const auto table = c.at("table").get<std::string>();
    const auto percentage = c.at("percentage").get<std::int64_t>();
    SCOPED_TRACE(schema + "." + table + " " + std::to_string(percentage));
    EXPECT_EQ(database::tree::train_part_name(schema, table, percentage),
              c.at("training").get<std::string>());
    EXPECT_EQ(database::tree::test_part_name(schema, table, percentage),
              c.at("test").get<std::string>());
  }
}

}  // namespace
