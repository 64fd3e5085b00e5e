#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace context {

// The application's per-user directories on Linux, each joined with the identifier.
struct UserDirectories {
  std::filesystem::path config;      // XDG_CONFIG_HOME, by default ~/.config
  std::filesystem::path data;        // XDG_DATA_HOME, by default ~/.local/share
  std::filesystem::path local_data;  // the same as data on Linux
  std::filesystem::path cache;       // XDG_CACHE_HOME, by default ~/.cache
  std::filesystem::path log;         // local_data / "logs"

  friend bool operator==(const UserDirectories&, const UserDirectories&) = default;
};

// Reads the XDG variables and HOME of this process; a relative XDG value is ignored, as the XDG
// base-directory rules ask.
UserDirectories resolve_user_directories(std::string_view identifier);

// One per-user directory named by a scope pattern.
enum class ScopeBase { config, data, local_data, cache, log };

// A scope pattern resolved at build time: the directory itself, or the entries directly inside
// it ("$DATA/*"). Nothing in the grant reaches deeper than one level.
struct ScopeRule {
  ScopeBase base;
  bool entries_inside;

  friend bool operator==(const ScopeRule&, const ScopeRule&) = default;
};

// The permission data for the pages' calls of the shell's own services, resolved from the
// capability definition at build time. The system's commands are not subject to it.
class CapabilityGrant {
 public:
  CapabilityGrant(std::vector<std::string> windows, bool remote_pages,
                  std::vector<std::string> operations, std::vector<ScopeRule> fs_scope);

  // Only the window "main" may call the shell's services.
  bool admits_window(std::string_view label) const;

  // A call is admitted only from a page of our own scheme (`local_page`) in an admitted window.
  bool admits_page(std::string_view window_label, bool local_page) const;

  // Operation ids such as "event.listen", "fs.read_text_file", "dialog.open", "secrets.get".
  bool grants(std::string_view operation) const;

  // Path scope of the file-system service. A relative path is taken against the data directory.
  // Refuses any ".." component; admits one of the per-user directories or an entry directly
  // inside one, both as written and after resolving the symbolic links of the part that exists,
  // so a link cannot lead outside. Returns the resolved path to operate on.
  std::optional<std::filesystem::path> admit_path(const UserDirectories& dirs,
                                                  const std::filesystem::path& requested) const;

  std::span<const std::string> operations() const { return operations_; }

  friend bool operator==(const CapabilityGrant&, const CapabilityGrant&) = default;

 private:
  bool scope_admits(const UserDirectories& dirs, const std::filesystem::path& path) const;

  std::vector<std::string> windows_;
  bool remote_pages_;
  std::vector<std::string> operations_;  // sorted, for the lookup
  std::vector<ScopeRule> fs_scope_;
};

}  // namespace context
