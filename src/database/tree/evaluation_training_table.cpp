#include "database/tree/commands.hpp"

#include <utility>

namespace database::tree {

asio::awaitable<std::string> evaluation_training_table(ConnectionTurn turn, runtime::EventSink& app,
                                                       TreeSettings settings) {
  // The same evaluation, on the table the tree was built on.
  TableRef training{settings.table, settings.schema};
  co_return co_await evaluation_specific_table(std::move(turn), app, std::move(settings),
                                               std::move(training));
}

}  // namespace database::tree
