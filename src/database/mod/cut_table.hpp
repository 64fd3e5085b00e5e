#pragma once

#include "database/mod/connection_state.hpp"
#include "runtime/event_sink.hpp"

#include <asio/awaitable.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace database {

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
// the copy. Failures throw runtime::CommandError with the page's text.
asio::awaitable<void> cut_table_columns(ConnectionState& state, runtime::EventSink& app,
                                        ColumnCut cut);

// The CREATE TABLE ... AS SELECT of the cut.
std::string cut_table_statement(const ColumnCut& cut);

}  // namespace database
