/*
 * Lists the clustering command names as one span, each entry with not_built beside it.
 */
#include "lib/command_table.hpp"

#include <array>

namespace lib {
namespace {

// The array's size is deduced from the entries, so adding one extends the span.
constexpr std::array kCommands = {
    CommandSpec{"load_table_for_kmeanspy", not_built},
    CommandSpec{"kmeans_main", not_built},
    CommandSpec{"kmeans_elbow", not_built},
    CommandSpec{"kmeans_silhouette", not_built},
    CommandSpec{"kmeans_centroids", not_built},
    CommandSpec{"kmeans_summary", not_built},
    CommandSpec{"kmeans_results", not_built},
};

}  // namespace

std::span<const CommandSpec> clustering_commands() { return kCommands; }

}  // namespace lib
