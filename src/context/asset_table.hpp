#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace context {

// One embedded file: its key (the path inside the page build output, beginning with "/") and its
// Brotli-compressed bytes where they lie in the executable. Identical files share one blob.
struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> compressed;
};

// The page application compiled into the executable. Read-only: any thread may read it without
// locks, and every lookup decompresses into a buffer of its own.
class AssetTable {
 public:
  // `entries` must be sorted by key (the generator writes them so); both spans refer to static
  // data and are not copied.
  AssetTable(std::span<const AssetEntry> entries, std::span<const std::string_view> script_hashes);

  // The file's bytes, decompressed anew on every call; nothing when the key is absent or its
  // stored bytes do not decode. The key is matched exactly, byte for byte.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  bool contains(std::string_view key) const;

  // "'sha256-" + Base64 of the SHA-256 of the uncompressed bytes + "'" for every ".js" key, the
  // sources a content-security policy would have to allow.
  std::span<const std::string_view> script_hashes() const { return script_hashes_; }

  std::span<const AssetEntry> entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }

  friend bool operator==(const AssetTable& a, const AssetTable& b);

 private:
  const AssetEntry* find(std::string_view key) const;

  std::span<const AssetEntry> entries_;
  std::span<const std::string_view> script_hashes_;
};

// The table generated from the page build at build time.
AssetTable embedded_asset_table();

// One answer of the serving rule: the key that was found, its bytes and their content type.
struct ServedFile {
  std::string key;
  std::vector<std::uint8_t> bytes;
  std::string content_type;
};

// Finds the file for the path part of a request on our scheme: drops one trailing "/",
// percent-decodes (invalid UTF-8 becomes U+FFFD), maps the empty path to "index.html", then tries
// the key, key + ".html", key + "/index.html" and "/index.html". The content type comes from the
// bytes for images and icons, else from the requested path's extension, else "text/html".
// Nothing only when even "/index.html" is missing.
std::optional<ServedFile> serve(const AssetTable& table, std::string_view request_path);

}  // namespace context
