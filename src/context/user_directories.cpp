/*
 * Works out the per-user configuration, data, cache and log directories for an identifier. The
 * home directory comes from a non-empty HOME, then the password database, then "/". Each XDG
 * variable overrides its default only when absolute, and the identifier is appended to each base.
 */
#include "context/capability_grant.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace context {

namespace {

std::filesystem::path home_directory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // No HOME: ask the password database, as GLib does.
  std::vector<char> buffer(16384);
  // getpwuid_r fills entry's strings into buffer; a zero return with null found means no entry, so
  // "/" is used.
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir) {
    return found->pw_dir;
  }
  return "/";
}

// The XDG base-directory rules ignore a relative or empty value.
std::filesystem::path xdg_home(const char* variable, const std::filesystem::path& fallback) {
  if (const char* value = std::getenv(variable); value && *value) {
    std::filesystem::path path(value);
    if (path.is_absolute()) return path;
  }
  return fallback;
}

}  // namespace

// With HOME=/home/u, no XDG variables and identifier "app": config is /home/u/.config/app, cache
// is /home/u/.cache/app, and log is /home/u/.local/share/app/logs.
UserDirectories resolve_user_directories(std::string_view identifier) {
  const std::filesystem::path home = home_directory();
  const std::filesystem::path id{std::string(identifier)};
  UserDirectories dirs;
  dirs.config = xdg_home("XDG_CONFIG_HOME", home / ".config") / id;
  dirs.data = xdg_home("XDG_DATA_HOME", home / ".local" / "share") / id;
  // The local data directory is the same path as data, so log always sits under the data
  // directory.
  dirs.local_data = dirs.data;
  dirs.cache = xdg_home("XDG_CACHE_HOME", home / ".cache") / id;
  dirs.log = dirs.local_data / "logs";
  return dirs;
}

}  // namespace context
