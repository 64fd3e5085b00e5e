#pragma once

#include "database/mod/connection_state.hpp"
#include "runtime/event_sink.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <string>

namespace database {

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
// answers "ok". Failures throw runtime::CommandError with the page's text.
asio::awaitable<std::string> divide_table_manual(ConnectionState& state, runtime::EventSink& app,
                                                 NamedSplit split);

}  // namespace database
