/*
 * Runs one statement on the leased connection and collects one text column from every row. A
 * pg::Error raised while querying or reading is turned by step_failure into an error with the
 * caller's prefix.
 */
#include "database/mod/name_list.hpp"

#include "database/mod/command_frame.hpp"
#include "database/pg/error.hpp"

namespace database {

asio::awaitable<std::vector<std::string>> list_names(ConnectionTurn turn, std::string_view sql,
                                                     std::vector<pg::Param> params,
                                                     std::string column, std::string prefix) {
  ConnectionLease lease = co_await acquire_connection(std::move(turn));
  try {
    const pg::Result result = co_await lease->query(sql, std::move(params));
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(result.size()));
    // A row whose column is missing or not readable as text throws pg::Error, so the whole list
    // fails rather than returning a partial list.
    for (const pg::Row& row : result.rows()) names.push_back(row.text(column));
    co_return names;
  } catch (const pg::Error& e) {
    throw step_failure(prefix, e);
  }
}

}  // namespace database
