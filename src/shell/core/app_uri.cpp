/*
 * Recognises our own page addresses and builds the restarted start address.
 */
#include "shell/core/app_uri.hpp"

namespace shell {

bool is_app_uri(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  const std::string_view rest = uri.substr(kAppOrigin.size());
  // "app://localhost.evil/" or "app://localhost:80/" must not pass as our origin.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string restarted_page_address(std::string_view start_address) {
  const char separator = start_address.find('?') == std::string_view::npos ? '?' : '&';
  return std::string(start_address) + separator + std::string(kRestartedKey);
}

}  // namespace shell
