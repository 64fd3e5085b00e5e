/*
 * Runs an estimate's points statement and turns each row into a Point. Query failures and column
 * read failures both go out under the same message.
 */
#include "database/clustering/curve_points.hpp"

namespace database::clustering {

asio::awaitable<std::vector<Point>> fetch_points(TransactionScope& scope, std::string_view sql) {
  constexpr std::string_view failure = "Falló al tratar de consultar los puntos: '";
  const pg::Result result = co_await step(failure, scope.connection().query(sql));
  std::vector<Point> points;
  points.reserve(static_cast<std::size_t>(result.size()));
  // A missing column or a wrong type throws pg::Error while reading; it becomes the step failure.
  try {
    for (const pg::Row& row : result.rows())
      points.push_back(Point{row.int4("x"), row.float8("y")});
  } catch (const pg::Error& e) {
    throw step_failure(failure, e);
  }
  co_return points;
}

}  // namespace database::clustering
