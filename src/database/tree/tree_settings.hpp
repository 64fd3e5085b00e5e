#pragma once

#include <cstdint>
#include <string>

namespace database::tree {

// The choices every tree command receives, in the order the page sends them.
struct TreeSettings {
  std::string algorithm;  // exactly "ID3" selects ID3; any other text selects C4.5
  std::string table;
  std::string atribute;  // the class attribute
  std::string schema;
  std::int64_t minimal_objects = 0;  // C4.5 only
  double confidence_factor = 0;      // C4.5 only
};

// A table that a command evaluates or predicts, given apart from the training table.
struct TableRef {
  std::string table;
  std::string schema;
};

}  // namespace database::tree
