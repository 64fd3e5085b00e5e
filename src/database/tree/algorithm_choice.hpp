#pragma once

#include "database/tree/tree_settings.hpp"

#include <string>
#include <string_view>

namespace database::tree {

// Byte for byte: "id3", "Id3" or "ID3 " all select C4.5.
bool selects_id3(std::string_view algorithm);

// The code that cross_validation expects for the chosen algorithm: "id3" or "c45".
std::string algorithm_code(std::string_view algorithm);

// The C4.5 parameters as cross_validation takes them, inside one text: ", 2, 0.25"; empty for
// ID3, whose tree takes none. Throws pg::NumeralError for a confidence factor that is not finite.
std::string extra_params(const TreeSettings& settings);

}  // namespace database::tree
