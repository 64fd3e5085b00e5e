#include "database/csv/table_from_file.hpp"

#include "database/csv/copy_for_server.hpp"
#include "database/csv/import_statements.hpp"
#include "database/csv/temp_directory.hpp"
#include "database/pg/error.hpp"
#include "database/pg/transaction.hpp"
#include "runtime/command_error.hpp"

#include <optional>

namespace database::csv {
namespace {

runtime::CommandError failure(std::string_view prefix, const std::exception& cause) {
  return runtime::CommandError(std::string(prefix) + cause.what() + "'");
}

// Steps under the lock: everything from BEGIN to COMMIT.
asio::awaitable<void> create_and_load(pg::Connection& connection, const CsvImport& import,
                                      const std::string& copy_path, const ServerCopyPlan& plan) {
  std::optional<pg::Transaction> transaction;
  try {
    transaction.emplace(co_await pg::Transaction::begin(connection));
  } catch (const pg::Error& e) {
    throw failure("Error empezando una transacción: '", e);
  }

  // Both statements are built per call and sent once: nothing is kept prepared.
  try {
    const std::string create = create_table_statement(import.schema, import.table, import.headers);
    co_await connection.query(create, {}, pg::Cache::none);
  } catch (const ImportTypeRefused& e) {
    throw failure("Fallo al tratar de crear la tabla: '", e);
  } catch (const pg::Error& e) {
    throw failure("Fallo al tratar de crear la tabla: '", e);
  }

  try {
    const std::string copy =
        copy_statement(import.schema, import.table, import.headers,
                       CopyOptions{copy_path, import.delimiter, plan.copy_encoding_name,
                                   import.quote, import.null_string});
    co_await connection.query(copy, {}, pg::Cache::none);
  } catch (const pg::Error& e) {
    throw failure("Fallo al copiar el CSV: '", e);
  }

  try {
    co_await transaction->commit();
  } catch (const pg::Error& e) {
    throw failure("Error tratando de completar la transacción '", e);
  }
}

}  // namespace

asio::awaitable<void> table_from_file(ConnectionState& state, CsvImport import) {
  const TempDirectory directory;
  const std::filesystem::path copy = directory.path() / "archivo.csv";
  const ServerCopyPlan plan = server_copy_plan(import.encoding);
  copy_for_server(import.file_path, copy, import.encoding, plan);
  const std::string copy_path = path_text(copy);

  {
    // A failure inside rolls the transaction back and releases the lock before the directory
    // goes: locals end in reverse order.
    ConnectionLease lease = co_await acquire_connection(state);
    co_await create_and_load(lease.connection(), import, copy_path, plan);
  }
}

}  // namespace database::csv
