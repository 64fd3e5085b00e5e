/*
 * Finds one argument by key and builds the ArgError text that names the key and the command around
 * a reason.
 */
#include "args/reader.hpp"

namespace args {

const nlohmann::json* Reader::find(std::string_view key) const {
  // Arguments that are not an object make every key missing.
  if (!arguments_.is_object()) return nullptr;
  auto it = arguments_.find(std::string(key));
  return it == arguments_.end() ? nullptr : &*it;
}

void Reader::fail(std::string_view key, const std::string& reason) const {
  throw ArgError("invalid args `" + std::string(key) + "` for command `" + command_ +
                 "`: " + reason);
}

}  // namespace args
