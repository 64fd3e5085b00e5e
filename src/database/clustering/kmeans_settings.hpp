#pragma once

#include "database/clustering/commands.hpp"
#include "database/pg/param.hpp"

#include <vector>

namespace database::clustering {

// $1..$7 of the run and estimate statements, in the order of their named arguments.
inline std::vector<pg::Param> bound_settings(const KmeansSettings& s) {
  return pg::params(s.clusters, s.init, s.n_init, s.algorithm, s.max_iter, s.tolerance,
                    s.random_state);
}

}  // namespace database::clustering
