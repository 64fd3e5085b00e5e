#pragma once

#include "database/mod/connection_details.hpp"
#include "database/mod/connection_state.hpp"
#include "runtime/event_sink.hpp"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

// The commands of the connection, of browsing, and of the cut, split and distribution of tables,
// one file each, named after the command. Failures throw runtime::CommandError with the page's
// text.
namespace database {

// The connection.

// Opens the new connection and reads its server process id without the lock, then swaps it in
// under the lock, in the turn (made, not reserved: it queues only for the swap), dropping the old
// one. On any failure the current connection stays.
asio::awaitable<std::int32_t> database_connect(ConnectionTurn turn, ConnectionDetails details);

// Drops the connection and its record; never fails.
asio::awaitable<std::string> database_disconnect(ConnectionTurn turn);

// The server's version text, through the guard.
asio::awaitable<std::string> test_connection(ConnectionTurn turn);

// Asks the server, from a second short-lived connection, to cancel what process `pid` runs.
// Never takes the lock, so it runs beside the command that holds it.
asio::awaitable<void> cancel_query(ConnectionDetails details, std::int32_t pid);

// Browsing. Each takes the lock through the guard, runs one statement outside any transaction
// and answers in the server's row order. Statement failures read
// "<prefix>'" + libpq's text + "'".

asio::awaitable<std::vector<std::string>> get_schemas(ConnectionTurn turn);
asio::awaitable<std::vector<std::string>> get_tables(ConnectionTurn turn, std::string schema);
asio::awaitable<std::vector<std::string>> get_columns(ConnectionTurn turn, std::string schema,
                                                      std::string table);
asio::awaitable<std::int64_t> get_table_row_count(ConnectionTurn turn, std::string schema,
                                                  std::string table);

// The cut of chosen columns into a new table.

struct ColumnCut {
  std::string source_schema;
  std::string source_table;
  std::string new_schema;
  std::string new_table;
  bool overwrite = false;
  std::vector<std::string> columns;
};

// Copies the chosen columns of the source into a new table, in one transaction. With
// `overwrite`, an existing target is dropped first (and comes back if anything later fails); a
// target equal to the source, byte for byte, is refused. Sends "Copiando tabla Tabla..." before
// the copy.
asio::awaitable<void> cut_table_columns(ConnectionTurn turn, runtime::EventSink& app,
                                        ColumnCut cut);

// The CREATE TABLE ... AS SELECT of the cut.
std::string cut_table_statement(const ColumnCut& cut);

// The split into a training and a test table.

struct NamedSplit {
  std::string source_schema;
  std::string source_table;
  std::string training_schema;
  std::string training_table;
  std::string test_schema;
  std::string test_table;
  bool overwrite = false;
  std::int32_t percentage = 0;  // the training share, passed on unchecked
};

// Has the database function algoritmos_arbol.dividir_tabla_con_nombre write the training and
// test tables, outside any transaction of ours. Sends "Dividiendo Tabla..." before the call and
// answers "ok".
asio::awaitable<std::string> divide_table_manual(ConnectionTurn turn, runtime::EventSink& app,
                                                 NamedSplit split);

// The distribution of a column's values.

// One group of a column's value distribution.
struct Distribution {
  std::int64_t row_num = 0;  // the server's row_number() over an empty window
  std::string label;         // the value as get_value_as_string renders it, or "NULL"
  std::int64_t count = 0;
};

// The JSON text of the list: one object per group, its keys in field order, written as the
// dispatcher writes every other value (no blanks, bytes that are not UTF-8 replaced by U+FFFD).
// A column of a million distinct values answers a million groups, which as a JSON tree would
// cost several allocations each before a byte is written.
std::string distributions_json(const std::vector<Distribution>& groups);

// Counts the rows of each distinct value of schema.table.column, in the server's group order.
asio::awaitable<std::vector<Distribution>> get_column_data_distribution(ConnectionTurn turn,
                                                                        std::string schema,
                                                                        std::string table,
                                                                        std::string column);

}  // namespace database
