#include "database/tree/commands.hpp"

#include "args/name.hpp"
#include "database/tree/split_part_names.hpp"
#include "database/tree/statements.hpp"
#include "database/tree/steps.hpp"
#include "database/tree/tree_transaction.hpp"
#include "runtime/command_error.hpp"

#include <string>
#include <string_view>

namespace database::tree {
namespace {

// The schema of the parts that dividir_tabla creates.
constexpr std::string_view kSplitSchema = "algoritmos_arbol_datos";

// The part names are made here from the user's schema and table, so no argument check sees
// them. Cut short by the server, both parts of a long name would become one table (the test part
// replacing the training part), or a part of another table's split. Such a name is refused here,
// in the text of an over-long argument, before the command waits for the lock or sends anything:
// the functions that create the parts are installed apart from us and may not refuse it.
void check_part_name(const std::string& name, std::string_view part) {
  if (!args::name_fits(name))
    throw runtime::CommandError(args::name_too_long_text(
        name, "que tendría la parte de " + std::string(part) + " de la división"));
}

}  // namespace

asio::awaitable<std::string> evaluation_percentage_split(ConnectionTurn turn,
                                                         runtime::EventSink& app,
                                                         TreeSettings settings,
                                                         std::int64_t percentage) {
  const std::string train_part = train_part_name(settings.schema, settings.table, percentage);
  const std::string test_part = test_part_name(settings.schema, settings.table, percentage);
  check_part_name(train_part, "entrenamiento");
  check_part_name(test_part, "prueba");
  const std::string split = statements::split(settings.table, settings.schema, percentage);
  co_return co_await in_tree_transaction(
      std::move(turn), settings, [&](TransactionScope& tx) -> asio::awaitable<std::string> {
        pg::Connection& connection = tx.connection();
        co_await clear_previous_evaluation(connection, app);
        co_await run_step(connection, app, "Dividiendo Tabla...", split,
                          "Fallo al tratar de dividir las tablas: '");
        co_await build_tree(connection, app, settings, train_part, kSplitSchema);
        co_await evaluate_table(connection, app, test_part, kSplitSchema);
        co_await generate_evaluation_text(connection, app);
        co_return co_await get_result_text(connection, app);
      });
}

}  // namespace database::tree
