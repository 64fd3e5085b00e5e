#include "database/mod/commands.hpp"

#include "database/mod/cell_text.hpp"
#include "database/pg/error.hpp"
#include "database/pg/sql_text.hpp"
#include "runtime/command_error.hpp"

namespace database {
namespace {

std::string distribution_statement(std::string_view schema, std::string_view table,
                                   std::string_view column) {
  const std::string indent(12, ' ');
  const std::string item_indent(16, ' ');
  const std::string quoted_column = pg::quote_identifier(column);
  return "\n" + indent + "SELECT \n" + item_indent + "row_number() OVER () AS row_num,\n" +
         item_indent + quoted_column + " AS label,\n" + item_indent + "count(*) AS count\n" +
         indent + "FROM " + pg::quote_identifier(schema) + "." + pg::quote_identifier(table) +
         "\n" + indent + "GROUP BY " + quoted_column + "\n" + std::string(4, ' ');
}

}  // namespace

nlohmann::ordered_json to_json(const Distribution& group) {
  nlohmann::ordered_json out;
  out["row_num"] = group.row_num;
  out["label"] = group.label;
  out["count"] = group.count;
  return out;
}

asio::awaitable<std::vector<Distribution>> get_column_data_distribution(ConnectionTurn turn,
                                                                        std::string schema,
                                                                        std::string table,
                                                                        std::string column) {
  ConnectionLease lease = co_await acquire_connection(std::move(turn));
  const std::string sql = distribution_statement(schema, table, column);
  try {
    const pg::Result result = co_await lease->query(sql, {}, pg::Cache::none);
    std::vector<Distribution> groups;
    groups.reserve(static_cast<std::size_t>(result.size()));
    for (const pg::Row& row : result.rows()) {
      // A NULL group and a value of a type without a text form both read "NULL".
      groups.push_back(Distribution{row.int8("row_num"),
                                    get_value_as_string(row, "label").value_or("NULL"),
                                    row.int8("count")});
    }
    co_return groups;
  } catch (const pg::Error& e) {
    throw runtime::CommandError("Falló al tratar de consultar la distribución: '" +
                                std::string(e.what()) + "'");
  }
}

}  // namespace database
