#pragma once

#include "database/csv/encoding_frontend.hpp"
#include "database/csv/header.hpp"
#include "database/mod/connection_state.hpp"

#include <asio/awaitable.hpp>

#include <string>
#include <vector>

namespace database::csv {

struct CsvImport {
  std::string file_path;
  std::string delimiter;
  std::string quote;
  EncodingFrontend encoding = EncodingFrontend::Utf8;
  std::string null_string;
  std::string table;
  std::string schema;
  std::vector<Header> headers;
};

// Creates schema.table from the headers and has the server load the file into it, in one
// transaction. The file is first copied into a fresh temporary directory (a plain blocking copy
// on the calling worker, before the lock is requested, so a slow copy holds up no other
// command: the turn is made, not reserved); the directory is removed on every path, after the
// lock is released. Failures throw runtime::CommandError with the page's text.
asio::awaitable<void> table_from_file(ConnectionTurn turn, CsvImport import);

}  // namespace database::csv
