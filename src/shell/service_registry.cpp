/*
 * Maps operation ids to handlers; add replaces any handler already registered under the same id.
 */
#include "shell/service.hpp"

#include <utility>

namespace shell {

void ServiceRegistry::add(std::string operation, ServiceHandler handler) {
  handlers_.insert_or_assign(std::move(operation), std::move(handler));
}

const ServiceHandler* ServiceRegistry::find(std::string_view bridge_name,
                                            std::string_view* operation) const {
  if (!bridge_name.starts_with(kPrefix)) return nullptr;
  // "shell:fs.read_text_file" gives the id "fs.read_text_file"; *operation is then set to view the
  // map's own key, valid while that entry stays.
  const std::string_view id = bridge_name.substr(kPrefix.size());
  auto it = handlers_.find(id);
  if (it == handlers_.end()) return nullptr;
  *operation = it->first;
  return &it->second;
}

}  // namespace shell
