#pragma once

#include "database/clustering/records.hpp"

#include <string_view>
#include <vector>

namespace database::clustering {

// The report text of a k-means run ("inertia:12.5,n_iter:7,...") as Info items, in the text's
// order. Each piece between commas is name, ":", value; anything from a second ":" on is dropped
// and nothing is trimmed. Throws runtime::CommandError for an empty piece (an empty text, ",,",
// a trailing ",") or a piece without ":".
std::vector<Info> parse_run_report(std::string_view text);

}  // namespace database::clustering
