/*
 * Hands a command body its reserved turn at most once, and reads schema, table and column names
 * through args::Name, keeping only their text.
 */
#include "database/mod/command_table.hpp"

#include "args/name.hpp"

#include <stdexcept>

namespace database {

ConnectionTurn ReservedEnv::turn() {
  // A second call finds turn_ already reset and throws std::logic_error, so the one reservation is
  // never handed out twice.
  if (!turn_) throw std::logic_error("el turno de la orden ya se tomó");
  ConnectionTurn taken = std::move(*turn_);
  turn_.reset();
  return taken;
}

std::string read_name(const args::Reader& a, std::string_view key) {
  return a.read<args::Name>(key).text;
}

std::vector<std::string> read_names(const args::Reader& a, std::string_view key) {
  std::vector<args::Name> names = a.read<std::vector<args::Name>>(key);
  std::vector<std::string> out;
  out.reserve(names.size());
  for (args::Name& name : names) out.push_back(std::move(name.text));
  return out;
}

}  // namespace database
