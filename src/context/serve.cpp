#include "context/asset_table.hpp"
#include "context/content_type.hpp"
#include "context/request_path.hpp"

#include <array>

namespace context {

std::optional<ServedFile> serve(const AssetTable& table, std::string_view request_path) {
  const std::string key = request_key(request_path);
  const std::array<std::string, 4> candidates{key, key + ".html", key + "/index.html",
                                              "/index.html"};
  for (const std::string& candidate : candidates) {
    // A key whose bytes do not decode counts as missing, so the next fallback is tried.
    if (auto bytes = table.get(candidate)) {
      std::string type = content_type_for(*bytes, key);
      return ServedFile{candidate, std::move(*bytes), std::move(type)};
    }
  }
  return std::nullopt;
}

}  // namespace context
