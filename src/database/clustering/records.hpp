#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The k-means records that cross the command boundary. Each turns into a JSON object whose keys
// are its field names in declaration order; a double that is not finite goes out as null.
namespace database::clustering {

// One item of the run report.
struct Info {
  std::string name;
  std::string value;
};

// One point of an estimate curve: x the number of clusters, y the inertia or silhouette index.
struct Point {
  std::int32_t x = 0;
  double y = 0;
};

// The silhouette estimate: the best number of clusters and the curve it was chosen from.
struct BestValue {
  std::int32_t best_k = 0;
  std::vector<Point> points;
};

// One cluster of the last run: its number, its number of rows and their share in percent.
struct SummaryRow {
  std::int32_t cluster = 0;
  std::int32_t count = 0;
  double percentage = 0;
};

// A whole result table as text; a cell that has no text form is none (null).
struct RowResult {
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> values;
};

void to_json(nlohmann::ordered_json& out, const Info& info);
void to_json(nlohmann::ordered_json& out, const Point& point);
void to_json(nlohmann::ordered_json& out, const BestValue& best);
void to_json(nlohmann::ordered_json& out, const SummaryRow& row);
void to_json(nlohmann::ordered_json& out, const RowResult& result);

}  // namespace database::clustering
