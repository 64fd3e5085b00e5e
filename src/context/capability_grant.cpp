#include "context/capability_grant.hpp"

#include <algorithm>
#include <system_error>

namespace context {

namespace fs = std::filesystem;

namespace {

const fs::path& base_directory(const UserDirectories& dirs, ScopeBase base) {
  switch (base) {
    case ScopeBase::config:
      return dirs.config;
    case ScopeBase::data:
      return dirs.data;
    case ScopeBase::local_data:
      return dirs.local_data;
    case ScopeBase::cache:
      return dirs.cache;
    case ScopeBase::log:
      break;
  }
  return dirs.log;
}

// Lexically normal form without a trailing separator, so "a/b/" and "a/b" compare equal.
fs::path tidy(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

// The symbolic links of the existing part resolved; the part that does not exist yet kept as
// written.
std::optional<fs::path> resolved(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::weakly_canonical(path, error);
  if (error) return std::nullopt;
  return tidy(canonical);
}

}  // namespace

CapabilityGrant::CapabilityGrant(std::vector<std::string> windows, bool remote_pages,
                                 std::vector<std::string> operations,
                                 std::vector<ScopeRule> fs_scope)
    : windows_(std::move(windows)),
      remote_pages_(remote_pages),
      operations_(std::move(operations)),
      fs_scope_(std::move(fs_scope)) {
  std::sort(operations_.begin(), operations_.end());
  operations_.erase(std::unique(operations_.begin(), operations_.end()), operations_.end());
}

bool CapabilityGrant::admits_window(std::string_view label) const {
  return std::find(windows_.begin(), windows_.end(), label) != windows_.end();
}

bool CapabilityGrant::admits_page(std::string_view window_label, bool local_page) const {
  return admits_window(window_label) && (local_page || remote_pages_);
}

bool CapabilityGrant::grants(std::string_view operation) const {
  return std::binary_search(operations_.begin(), operations_.end(), operation);
}

bool CapabilityGrant::scope_admits(const UserDirectories& dirs, const fs::path& path) const {
  return std::any_of(fs_scope_.begin(), fs_scope_.end(), [&](const ScopeRule& rule) {
    const fs::path base = tidy(base_directory(dirs, rule.base));
    // The entry test compares whole parents, so it never crosses a "/".
    return rule.entries_inside
               ? path.has_filename() && tidy(path.parent_path()) == base && path != base
               : path == base;
  });
}

std::optional<fs::path> CapabilityGrant::admit_path(const UserDirectories& dirs,
                                                    const fs::path& requested) const {
  // Refused outright rather than normalised away: "logs/../../x" must not be able to climb out,
  // and no page has a reason to write one.
  for (const auto& part : requested) {
    if (part == "..") return std::nullopt;
  }
  const fs::path joined = tidy(requested.is_absolute() ? requested : dirs.data / requested);
  if (!scope_admits(dirs, joined)) return std::nullopt;

  // The same test after resolving links, against the resolved directories, so a link inside a
  // directory cannot point the service at a file elsewhere.
  const auto real = resolved(joined);
  if (!real) return std::nullopt;
  UserDirectories real_dirs;
  for (auto [from, to] :
       {std::pair{&dirs.config, &real_dirs.config}, std::pair{&dirs.data, &real_dirs.data},
        std::pair{&dirs.local_data, &real_dirs.local_data},
        std::pair{&dirs.cache, &real_dirs.cache}, std::pair{&dirs.log, &real_dirs.log}}) {
    auto r = resolved(*from);
    if (!r) return std::nullopt;
    *to = *r;
  }
  if (!scope_admits(real_dirs, *real)) return std::nullopt;
  return *real;
}

}  // namespace context
