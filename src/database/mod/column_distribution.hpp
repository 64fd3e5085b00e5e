#pragma once

#include "database/mod/connection_state.hpp"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace database {

// One group of a column's value distribution.
struct Distribution {
  std::int64_t row_num = 0;  // the server's row_number() over an empty window
  std::string label;         // the value as get_value_as_string renders it, or "NULL"
  std::int64_t count = 0;
};

// Its JSON object, with the keys in field order.
nlohmann::ordered_json to_json(const Distribution& group);

// Counts the rows of each distinct value of schema.table.column, in the server's group order.
// Failures throw runtime::CommandError with the page's text.
asio::awaitable<std::vector<Distribution>> get_column_data_distribution(ConnectionState& state,
                                                                        std::string schema,
                                                                        std::string table,
                                                                        std::string column);

}  // namespace database
