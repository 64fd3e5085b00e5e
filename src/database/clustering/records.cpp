#include "database/clustering/records.hpp"

#include <cmath>

namespace database::clustering {
namespace {

// nlohmann would write NaN and the infinities as null too, but only when dumping; saying it here
// keeps the rule true for any consumer of the JSON value itself.
nlohmann::ordered_json finite_or_null(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const Info& info) {
  out = nlohmann::ordered_json::object();
  out["name"] = info.name;
  out["value"] = info.value;
}

void to_json(nlohmann::ordered_json& out, const Point& point) {
  out = nlohmann::ordered_json::object();
  out["x"] = point.x;
  out["y"] = finite_or_null(point.y);
}

void to_json(nlohmann::ordered_json& out, const BestValue& best) {
  out = nlohmann::ordered_json::object();
  out["best_k"] = best.best_k;
  out["points"] = best.points;
}

void to_json(nlohmann::ordered_json& out, const SummaryRow& row) {
  out = nlohmann::ordered_json::object();
  out["cluster"] = row.cluster;
  out["count"] = row.count;
  out["percentage"] = finite_or_null(row.percentage);
}

void to_json(nlohmann::ordered_json& out, const RowResult& result) {
  out = nlohmann::ordered_json::object();
  out["columns"] = result.columns;
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto& row : result.values) {
    nlohmann::ordered_json cells = nlohmann::ordered_json::array();
    for (const auto& cell : row) {
      if (cell)
        cells.push_back(*cell);
      else
        cells.push_back(nullptr);
    }
    rows.push_back(std::move(cells));
  }
  out["values"] = std::move(rows);
}

}  // namespace database::clustering
