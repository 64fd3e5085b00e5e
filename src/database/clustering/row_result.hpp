#pragma once

#include "database/clustering/records.hpp"
#include "database/mod/command_frame.hpp"
#include "database/pg/result.hpp"

#include <vector>

namespace database::clustering {

// The rows of one result as text tables show them: the column names of the first row, then one
// list of cells per row in the server's order, each cell by get_value_as_string (none where it
// gives none). An empty list gives the empty RowResult.
RowResult row_result_from_rows(const std::vector<pg::Row>& rows);

// The rows of a table the command has just regenerated. With no row there is nothing worth
// keeping: the command's transaction is abandoned and the empty RowResult comes back.
RowResult kept_rows(TransactionScope& tx, const pg::Result& result);

}  // namespace database::clustering
