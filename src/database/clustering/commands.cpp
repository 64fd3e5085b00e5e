#include "database/clustering/commands.hpp"
#include "database/mod/command_table.hpp"

#include <array>

namespace database::clustering {
namespace {

// Each entry, named after its command with "_from_args", reads the command's arguments in the
// commands' table order, so the first bad key is the one reported, and hands over to the command
// itself, which alone bears the command's name.

// The run and both estimates read the same seven keys; only the first one's name differs.
KmeansSettings read_settings(const args::Reader& a, std::string_view clusters_key) {
  KmeansSettings s;
  s.clusters = a.read<std::int32_t>(clusters_key);
  s.init = a.read<std::string>("initMethod");
  s.n_init = a.read<std::int32_t>("nInit");
  s.algorithm = a.read<std::string>("algorithm");
  s.max_iter = a.read<std::int32_t>("maxIter");
  s.tolerance = a.read<double>("tolerance");
  s.random_state = a.read<std::int32_t>("randomSeed");
  return s;
}

asio::awaitable<nlohmann::ordered_json> load_table_for_kmeanspy_from_args(args::Reader a,
                                                                          ReservedEnv env) {
  auto table = read_name(a, "table");
  auto schema = read_name(a, "schema");
  co_await clustering::load_table_for_kmeanspy(env.turn(), std::move(table), std::move(schema));
  co_return nullptr;
}

asio::awaitable<nlohmann::ordered_json> kmeans_main_from_args(args::Reader a, ReservedEnv env) {
  auto settings = read_settings(a, "nClusters");
  co_return co_await clustering::kmeans_main(env.turn(), env.app(), std::move(settings));
}

asio::awaitable<nlohmann::ordered_json> kmeans_elbow_from_args(args::Reader a, ReservedEnv env) {
  auto settings = read_settings(a, "maxClusters");
  co_return co_await clustering::kmeans_elbow(env.turn(), env.app(), std::move(settings));
}

asio::awaitable<nlohmann::ordered_json> kmeans_silhouette_from_args(args::Reader a,
                                                                    ReservedEnv env) {
  auto settings = read_settings(a, "maxClusters");
  co_return co_await clustering::kmeans_silhouette(env.turn(), env.app(), std::move(settings));
}

asio::awaitable<nlohmann::ordered_json> kmeans_centroids_from_args(args::Reader, ReservedEnv env) {
  co_return co_await clustering::kmeans_centroids(env.turn(), env.app());
}

asio::awaitable<nlohmann::ordered_json> kmeans_summary_from_args(args::Reader, ReservedEnv env) {
  co_return co_await clustering::kmeans_summary(env.turn(), env.app());
}

asio::awaitable<nlohmann::ordered_json> kmeans_results_from_args(args::Reader a, ReservedEnv env) {
  const auto page = a.read<std::int32_t>("offset");
  co_return co_await clustering::kmeans_results(env.turn(), env.app(), page);
}

constexpr std::array kCommands = {
    CommandSpec{"load_table_for_kmeanspy", load_table_for_kmeanspy_from_args},
    CommandSpec{"kmeans_main", kmeans_main_from_args},
    CommandSpec{"kmeans_elbow", kmeans_elbow_from_args},
    CommandSpec{"kmeans_silhouette", kmeans_silhouette_from_args},
    CommandSpec{"kmeans_centroids", kmeans_centroids_from_args},
    CommandSpec{"kmeans_summary", kmeans_summary_from_args},
    CommandSpec{"kmeans_results", kmeans_results_from_args},
};

}  // namespace
}  // namespace database::clustering

namespace database {

std::span<const CommandSpec> clustering_commands() {
  return clustering::kCommands;
}

}  // namespace database
