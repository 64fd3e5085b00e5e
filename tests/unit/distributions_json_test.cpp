#include "database/mod/commands.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using database::Distribution;

// What the page received before the groups were written straight to text: each group as an
// ordered JSON object, the list dumped as the dispatcher dumps every value.
std::string as_tree_dump(const std::vector<Distribution>& groups) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Distribution& group : groups) {
    nlohmann::ordered_json object;
    object["row_num"] = group.row_num;
    object["label"] = group.label;
    object["count"] = group.count;
    list.push_back(std::move(object));
  }
  return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

TEST(DistributionsJson, ReadsByteForByteAsTheDumpedTree) {
  const std::vector<std::vector<Distribution>> cases = {
      {},
      {{1, "setosa", 50}},
      {{1, "NULL", 3}, {2, "", 1}, {3, "a\"b\\c/d", 2}},
      // Controls, a line feed and a tab, accents, a character outside the BMP.
      {{1, std::string("\x01\x1f\n\t\r\b\f", 7), 1},
       {2, "Peña Ñandú €", 2},
       {3, "\xF0\x9F\x98\x80", 4}},
      // Bytes that are not UTF-8 (a server whose database is SQL_ASCII) become U+FFFD, cut short
      // sequences at the end included.
      {{1, "caf\xE9", 1}, {2, "\xC3", 2}, {3, "ok\xFF\xFEok", 3}},
      {{std::numeric_limits<std::int64_t>::max(), std::string(300, 'x'),
        std::numeric_limits<std::int64_t>::min()},
       {0, std::string("nul\0in", 6), -1}},
  };
  for (const auto& groups : cases) {
    const std::string expected = as_tree_dump(groups);
    SCOPED_TRACE(expected);
    EXPECT_EQ(database::distributions_json(groups), expected);
  }
}

}  // namespace
