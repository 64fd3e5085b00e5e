// The app:// serving rule over the embedded asset table: whatever path (and address) a request
// carries, the answer is one of the table's files, found by the documented fallbacks.

#include "context/asset_table.hpp"
#include "context/request_path.hpp"
#include "fuzz/fuzz_check.hpp"
#include "shell/core/app_uri.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const context::AssetTable table = context::embedded_asset_table();
  const std::string_view path(reinterpret_cast<const char*>(data), size);

  const std::string decoded = context::percent_decode_lossy(path);
  fuzz::require(fuzz::is_utf8(decoded), "a decoded path that is not UTF-8");
  const std::string key = context::request_key(path);
  fuzz::require(key.starts_with('/') && fuzz::is_utf8(key), "a key without its leading /");

  // The handler sees the same bytes as an address first.
  (void)shell::is_app_uri(path);
  (void)shell::is_app_uri(std::string(shell::kAppOrigin) + std::string(path));

  const auto file = context::serve(table, path);
  fuzz::require(file.has_value(), "no answer although /index.html is in the table");
  fuzz::require(file->key == key || file->key == key + ".html" ||
                    file->key == key + "/index.html" || file->key == "/index.html",
                "an answer from outside the fallbacks");
  fuzz::require(table.contains(file->key) && !file->content_type.empty(),
                "an answer that is not a file of the table");
  return 0;
}
