#include "database/mod/commands.hpp"

#include "database/mod/cell_text.hpp"
#include "database/pg/error.hpp"
#include "database/pg/sql_text.hpp"
#include "runtime/command_error.hpp"

#include <charconv>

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

std::string distributions_json(const std::vector<Distribution>& groups) {
  std::string out;
  // Room for the keys and the numbers of each group and a label of some twenty bytes; longer
  // labels grow it as they come.
  out.reserve(2 + groups.size() * 64);
  // Each label goes through nlohmann::json's own writer, so it reads byte for byte as inside a
  // dumped tree; one string value is reused, so a label costs no allocation of its own.
  nlohmann::detail::serializer<nlohmann::ordered_json> writer(
      nlohmann::detail::output_adapter<char, std::string>(out), ' ',
      nlohmann::ordered_json::error_handler_t::replace);
  nlohmann::ordered_json label(nlohmann::ordered_json::value_t::string);
  std::string& label_text = label.get_ref<std::string&>();
  char number[24];
  const auto append_number = [&](std::int64_t value) {
    const auto written = std::to_chars(number, number + sizeof number, value);
    out.append(number, written.ptr);
  };
  out += '[';
  for (const Distribution& group : groups) {
    if (out.size() > 1) out += ',';
    out += R"({"row_num":)";
    append_number(group.row_num);
    out += R"(,"label":)";
    label_text = group.label;
    writer.dump(label, false, false, 0);
    out += R"(,"count":)";
    append_number(group.count);
    out += '}';
  }
  out += ']';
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
    for (int i = 0; i < result.size(); ++i) {
      const pg::Row row = result.row(i);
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
