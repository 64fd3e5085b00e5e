#include "database/clustering/row_result.hpp"

#include "database/mod/cell_text.hpp"

#include <string>

namespace database::clustering {

RowResult row_result_from_rows(const std::vector<pg::Row>& rows) {
  RowResult out;
  if (rows.empty()) return out;
  const pg::Row& first = rows.front();
  for (int i = 0; i < first.column_count(); ++i) out.columns.emplace_back(first.column_name(i));
  out.values.reserve(rows.size());
  for (const pg::Row& row : rows) {
    auto& cells = out.values.emplace_back();
    cells.reserve(out.columns.size());
    // By name, as the cells are defined: with two columns of one name both show the first.
    for (int i = 0; i < row.column_count(); ++i)
      cells.push_back(get_value_as_string(row, row.column_name(i)));
  }
  return out;
}

RowResult kept_rows(TransactionScope& tx, const pg::Result& result) {
  if (result.empty()) tx.abandon();
  return row_result_from_rows(result.rows());
}

}  // namespace database::clustering
