#pragma once

#include "context/asset_table.hpp"
#include "context/capability_grant.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace context {

struct Identity {
  std::string product_name;  // "pg-quenara-ml"
  std::string version;       // "0.1.0"
  std::string identifier;    // reverse domain, five labels, the last one the product name

  friend bool operator==(const Identity&, const Identity&) = default;
};

struct LogicalSize {
  int width = 0;
  int height = 0;

  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

// The one window. Members not read from the configuration keep the shell's defaults.
struct WindowSettings {
  std::string label;  // "main"
  std::string url;    // "index.html", opened as the root of our scheme
  std::string title;
  LogicalSize size{800, 600};
  std::optional<LogicalSize> min_size;
  std::optional<LogicalSize> max_size;
  bool resizable = true;
  bool center = false;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool visible = true;
  bool decorations = true;
  bool shadow = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool hidden_title = false;
  bool drag_drop_enabled = true;  // the web view handles dropped files itself
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;

  friend bool operator==(const WindowSettings&, const WindowSettings&) = default;
};

// How the pages reach the shell: directly, or through an isolation page in between.
enum class CallPattern { direct, isolation };

struct AssetProtocol {
  bool enable = false;
  std::vector<std::string> scope;

  friend bool operator==(const AssetProtocol&, const AssetProtocol&) = default;
};

struct SecuritySettings {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  // Hash and nonce injection into served pages is allowed, but without a policy nothing is
  // rewritten.
  bool csp_rewriting = true;
  bool freeze_prototype = false;
  AssetProtocol asset_protocol;
  CallPattern pattern = CallPattern::direct;

  friend bool operator==(const SecuritySettings&, const SecuritySettings&) = default;
};

struct ApplicationSettings {
  bool tray_icon = false;
  bool global_script_interface = false;  // the pages carry their own copy in their bundle
  bool macos_private_api = false;
  // The identifier names the one running process of the user's session on D-Bus, so a second
  // start hands over to it instead of opening a second window over the same saved files.
  bool register_gtk_application_id = true;

  friend bool operator==(const ApplicationSettings&, const ApplicationSettings&) = default;
};

struct DevServerAddress {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;

  friend bool operator==(const DevServerAddress&, const DevServerAddress&) = default;
};

struct BuildSettings {
  std::string frontend_dist;  // relative to the configuration
  // Recorded for development runs only; the built system always serves from the asset table.
  DevServerAddress dev_url;

  friend bool operator==(const BuildSettings&, const BuildSettings&) = default;
};

struct BundleSettings {
  std::vector<std::string> icons;  // used by packaging, not by the running system

  friend bool operator==(const BundleSettings&, const BundleSettings&) = default;
};

struct Configuration {
  Identity identity;
  std::vector<WindowSettings> windows;  // exactly one, `main`
  SecuritySettings security;
  ApplicationSettings app;
  BuildSettings build;
  BundleSettings bundle;

  friend bool operator==(const Configuration&, const Configuration&) = default;
};

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;

  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::vector<std::string> authors;
  std::string description;
  std::string executable;  // "app"

  friend bool operator==(const PackageInfo&, const PackageInfo&) = default;
};

// 32 x 32, 8-bit RGBA with straight alpha, rows from the top. The pixels stay where they lie in
// the executable.
struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;

  friend bool operator==(const WindowIcon& a, const WindowIcon& b);
};

// Everything fixed at build time that start-up hands to the shell. Constant for the whole run.
struct AppContext {
  Configuration config;
  AssetTable assets;
  WindowIcon default_window_icon;
  PackageInfo package;
  CapabilityGrant grant;

  // The window `main`; the configuration always holds it.
  const WindowSettings& main_window() const;

  friend bool operator==(const AppContext&, const AppContext&) = default;
};

// Turns the compiled-in data into the context. Reads no file and no environment; throws
// std::runtime_error only when the generated constants do not parse, which a correct build
// never produces.
AppContext build_app_context();

}  // namespace context
