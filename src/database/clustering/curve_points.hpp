#pragma once

#include "database/clustering/records.hpp"
#include "database/mod/command_frame.hpp"

#include <asio/awaitable.hpp>

#include <string_view>
#include <vector>

namespace database::clustering {

// All rows of an estimate's points statement as Points, strictly int4 x and float8 y.
asio::awaitable<std::vector<Point>> fetch_points(TransactionScope& scope, std::string_view sql);

}  // namespace database::clustering
