#include "database/mod/command_table.hpp"

namespace database {

std::string read_name(const args::Reader& a, std::string_view key) {
  return a.read<std::string>(key);
}

std::vector<std::string> read_names(const args::Reader& a, std::string_view key) {
  return a.read<std::vector<std::string>>(key);
}

}  // namespace database
