#include "context/content_type.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace context {

namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic,
                 std::size_t offset = 0) {
  if (bytes.size() < offset + magic.size()) return false;
  return std::equal(magic.begin(), magic.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                    [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
}

// Only binary formats with an unmistakable signature: text formats (HTML, scripts, SVG) carry no
// reliable one, and a fallback page answered for a missing script must keep the script's type.
std::optional<std::string_view> sniff(std::span<const std::uint8_t> bytes) {
  using namespace std::string_view_literals;
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts_with(bytes, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (starts_with(bytes, "GIF87a"sv) || starts_with(bytes, "GIF89a"sv)) return "image/gif";
  if (starts_with(bytes, "RIFF"sv) && starts_with(bytes, "WEBP"sv, 8)) return "image/webp";
  if (starts_with(bytes, "\x00\x00\x01\x00"sv) && bytes.size() >= 6) {
    return "image/vnd.microsoft.icon";
  }
  if (starts_with(bytes, "BM"sv) && bytes.size() >= 14) return "image/bmp";
  if (starts_with(bytes, "wOFF"sv)) return "font/woff";
  if (starts_with(bytes, "wOF2"sv)) return "font/woff2";
  return std::nullopt;
}

struct ExtensionType {
  std::string_view extension;
  std::string_view type;
};

// WebKit refuses module scripts under any other type than exactly "text/javascript". Image
// extensions are absent on purpose: real images are recognised from their bytes, and a missing
// image that falls back to the page shell is then answered as what it is, HTML.
constexpr std::array kExtensionTypes{
    ExtensionType{"html", "text/html"},
    ExtensionType{"htm", "text/html"},
    ExtensionType{"js", "text/javascript"},
    ExtensionType{"mjs", "text/javascript"},
    ExtensionType{"css", "text/css"},
    ExtensionType{"json", "application/json"},
    ExtensionType{"map", "application/json"},
    ExtensionType{"svg", "image/svg+xml"},
    ExtensionType{"txt", "text/plain"},
    ExtensionType{"csv", "text/csv"},
    ExtensionType{"wasm", "application/wasm"},
    ExtensionType{"webmanifest", "application/manifest+json"},
};

std::string_view extension_of(std::string_view key) {
  const auto slash = key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return name.substr(dot + 1);
}

}  // namespace

std::string content_type_for(std::span<const std::uint8_t> bytes, std::string_view requested_key) {
  if (const auto sniffed = sniff(bytes)) return std::string(*sniffed);
  const std::string_view extension = extension_of(requested_key);
  for (const auto& [ext, type] : kExtensionTypes) {
    if (ext == extension) return std::string(type);
  }
  return "text/html";
}

}  // namespace context
