#include "database/csv/table_from_file.hpp"

#include "database/csv/copy_for_server.hpp"
#include "database/csv/import_statements.hpp"
#include "database/csv/temp_directory.hpp"
#include "database/mod/command_frame.hpp"

namespace database::csv {

asio::awaitable<void> table_from_file(ConnectionTurn turn, CsvImport import) {
  const TempDirectory directory;
  const std::filesystem::path copy = directory.path() / "archivo.csv";
  const ServerCopyPlan plan = copy_for_server(import.file_path, copy, import.encoding);
  const std::string copy_path = path_text(copy);

  // The frame rolls a failure back and releases the lock before it returns, so both happen
  // before the directory goes.
  co_await in_transaction(
      std::move(turn), kCommitFailure, [&](TransactionScope& tx) -> asio::awaitable<void> {
        // Both statements are built per call and sent once: nothing is kept prepared.
        constexpr std::string_view create_failed = "Fallo al tratar de crear la tabla: '";
        std::string create;
        try {
          create = create_table_statement(import.schema, import.table, import.headers);
        } catch (const ImportTypeRefused& e) {
          throw step_failure(create_failed, e);
        }
        co_await step(create_failed, tx->query(create, {}, pg::Cache::none));

        const std::string load =
            copy_statement(import.schema, import.table, import.headers,
                           CopyOptions{copy_path, import.delimiter, plan.copy_encoding_name,
                                       import.quote, import.null_string});
        co_await step("Fallo al copiar el CSV: '", tx->query(load, {}, pg::Cache::none));
      });
}

}  // namespace database::csv
