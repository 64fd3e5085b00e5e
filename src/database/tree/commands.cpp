#include "database/tree/commands.hpp"
#include "database/mod/command_table.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace database::tree {
namespace {

// Each entry, named after its command with "_from_args", reads the command's arguments in the
// commands' table order, so the first bad key is the one reported, and hands over to the command
// itself, which alone bears the command's name.

// Every tree command reads these six first, in this order, so the first bad key is the one
// reported; the C4.5 parameters are required even when the algorithm is ID3.
TreeSettings read_settings(const args::Reader& a) {
  TreeSettings s;
  s.algorithm = a.read<std::string>("algorithm");
  s.table = read_name(a, "table");
  s.atribute = read_name(a, "atribute");
  s.schema = read_name(a, "schema");
  s.minimal_objects = a.read<std::int64_t>("minimalObjects");
  s.confidence_factor = a.read<double>("confidenceFactor");
  return s;
}

TableRef read_evaluation_table(const args::Reader& a) {
  TableRef t;
  t.table = read_name(a, "evaluationTable");
  t.schema = read_name(a, "evaluationSchema");
  return t;
}

asio::awaitable<nlohmann::ordered_json> evaluation_training_table_from_args(args::Reader a,
                                                                            ReservedEnv env) {
  auto settings = read_settings(a);
  co_return co_await tree::evaluation_training_table(env.turn(), env.app(), std::move(settings));
}

asio::awaitable<nlohmann::ordered_json> evaluation_percentage_split_from_args(args::Reader a,
                                                                              ReservedEnv env) {
  auto settings = read_settings(a);
  const auto percentage = a.read<std::int64_t>("percentage");
  co_return co_await tree::evaluation_percentage_split(env.turn(), env.app(), std::move(settings),
                                                       percentage);
}

asio::awaitable<nlohmann::ordered_json> evaluation_crossfold_validation_from_args(args::Reader a,
                                                                                  ReservedEnv env) {
  auto settings = read_settings(a);
  const auto folds = a.read<std::int64_t>("foldNumber");
  co_return co_await tree::evaluation_crossfold_validation(env.turn(), env.app(),
                                                           std::move(settings), folds);
}

asio::awaitable<nlohmann::ordered_json> evaluation_specific_table_from_args(args::Reader a,
                                                                            ReservedEnv env) {
  auto settings = read_settings(a);
  auto evaluation = read_evaluation_table(a);
  co_return co_await tree::evaluation_specific_table(env.turn(), env.app(), std::move(settings),
                                                     std::move(evaluation));
}

asio::awaitable<nlohmann::ordered_json> predict_table_values_from_args(args::Reader a,
                                                                       ReservedEnv env) {
  auto settings = read_settings(a);
  auto evaluation = read_evaluation_table(a);
  const auto instances = a.read<std::int64_t>("instancesAmount");
  co_return co_await tree::predict_table_values(env.turn(), env.app(), std::move(settings),
                                                std::move(evaluation), instances);
}

constexpr std::array kCommands = {
    CommandSpec{"evaluation_training_table", evaluation_training_table_from_args},
    CommandSpec{"evaluation_percentage_split", evaluation_percentage_split_from_args},
    CommandSpec{"evaluation_crossfold_validation", evaluation_crossfold_validation_from_args},
    CommandSpec{"evaluation_specific_table", evaluation_specific_table_from_args},
    CommandSpec{"predict_table_values", predict_table_values_from_args},
};

}  // namespace
}  // namespace database::tree

namespace database {

std::span<const CommandSpec> tree_commands() {
  return tree::kCommands;
}

}  // namespace database
