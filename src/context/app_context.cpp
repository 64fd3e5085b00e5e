/*
 * Builds the constant AppContext from compiled-in bytes. The app and capability JSON blobs are
 * parsed and read into Configuration, PackageInfo and CapabilityGrant, then checked against the
 * one shape the shell accepts. Small parsers for versions, development addresses and scope
 * patterns feed those readers. Every rejection goes through fail, which prefixes the message and
 * throws std::runtime_error. build_app_context also turns nlohmann json exceptions, raised by
 * missing keys or wrong kinds, into that same error.
 */
#include "context/app_context.hpp"

#include "context/embedded_config.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace context {

using nlohmann::json;

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("application context: " + what);
}

json parse_embedded(std::span<const std::uint8_t> bytes, const char* name) {
  // With exceptions off, a syntax error yields a discarded value instead of throwing, so a broken
  // document and a valid non-object one both end in the same message naming the blob.
  json doc = json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) fail(std::string(name) + " is not a JSON object");
  return doc;
}

std::uint64_t parse_number(std::string_view text, const char* what) {
  std::uint64_t value = 0;
  // from_chars accepts no sign or spaces and reports values above 2^64-1 as out of range; the end
  // check rejects trailing text such as "12a", and the leading-zero rule lets "0" pass while "01"
  // fails.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Semantic versions forbid leading zeros in a numeric part.
  if (error != std::errc() || end != text.data() + text.size() ||
      (text.size() > 1 && text.front() == '0')) {
    fail(std::string("bad ") + what + " \"" + std::string(text) + "\"");
  }
  return value;
}

// "MAJOR.MINOR.PATCH"; the configuration carries no pre-release or build part.
SemanticVersion parse_version(std::string_view text) {
  const auto first = text.find('.');
  const auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) fail("bad version \"" + std::string(text) + "\"");
  return {parse_number(text.substr(0, first), "version"),
          parse_number(text.substr(first + 1, second - first - 1), "version"),
          parse_number(text.substr(second + 1), "version")};
}

// "scheme://host:port" with nothing after the port but an optional "/".
DevServerAddress parse_dev_url(std::string_view text) {
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) fail("bad development address");
  DevServerAddress address;
  address.scheme = std::string(text.substr(0, scheme_end));
  std::string_view rest = text.substr(scheme_end + 3);
  if (rest.ends_with('/')) rest.remove_suffix(1);
  const auto colon = rest.rfind(':');
  if (colon == std::string_view::npos || colon == 0) fail("bad development address");
  address.host = std::string(rest.substr(0, colon));
  // The port follows the same digit rules as versions, so "01420" or an empty port is refused; 0
  // and anything over 65535 then fail before the narrowing cast.
  const std::uint64_t port = parse_number(rest.substr(colon + 1), "development port");
  if (port == 0 || port > 65535) fail("bad development port");
  address.port = static_cast<std::uint16_t>(port);
  return address;
}

// "$DATA" names the directory, "$DATA/*" the entries directly inside it.
ScopeRule parse_scope_pattern(std::string_view pattern) {
  static constexpr std::pair<std::string_view, ScopeBase> kBases[] = {
      {"$CONFIG", ScopeBase::config},
      {"$DATA", ScopeBase::data},
      {"$LOCALDATA", ScopeBase::local_data},
      {"$CACHE", ScopeBase::cache},
      {"$LOG", ScopeBase::log}};
  const bool entries_inside = pattern.ends_with("/*");
  if (entries_inside) pattern.remove_suffix(2);
  for (const auto& [name, base] : kBases) {
    if (pattern == name) return {base, entries_inside};
  }
  // fail never returns, so no return is needed after the loop.
  fail("bad scope pattern \"" + std::string(pattern) + "\"");
}

std::vector<std::string> strings(const json& list) {
  std::vector<std::string> out;
  // Each item must be a string; any other kind throws a json exception, which build_app_context
  // rewraps.
  for (const json& item : list) out.push_back(item.get<std::string>());
  return out;
}

std::optional<std::string> optional_string(const json& value) {
  // The key must exist, since callers use at, but a JSON null maps to an absent policy rather than
  // an empty string.
  if (value.is_null()) return std::nullopt;
  return value.get<std::string>();
}

WindowSettings read_window(const json& w) {
  WindowSettings window;
  window.label = w.at("label").get<std::string>();
  window.url = w.at("url").get<std::string>();
  window.title = w.at("title").get<std::string>();
  window.size = {w.at("width").get<int>(), w.at("height").get<int>()};
  // A minimum or maximum is read only when its width key is present, and then its height key must
  // be there too, or at throws.
  if (w.contains("minWidth")) window.min_size = LogicalSize{w.at("minWidth"), w.at("minHeight")};
  if (w.contains("maxWidth")) window.max_size = LogicalSize{w.at("maxWidth"), w.at("maxHeight")};
  // value keeps the struct default when the key is absent, but a present key of another kind
  // throws.
  window.resizable = w.value("resizable", window.resizable);
  window.center = w.value("center", window.center);
  return window;
}

Configuration read_configuration(const json& app) {
  Configuration config;
  config.identity = {app.at("productName").get<std::string>(), app.at("version").get<std::string>(),
                     app.at("identifier").get<std::string>()};
  // Exactly one window is read, from the single "window" object; the label check in build_checked
  // and main_window depend on that.
  config.windows.push_back(read_window(app.at("window")));

  const json& security = app.at("security");
  config.security.csp = optional_string(security.at("csp"));
  config.security.dev_csp = optional_string(security.at("devCsp"));
  config.security.freeze_prototype = security.at("freezePrototype").get<bool>();
  config.security.asset_protocol = {security.at("assetProtocol").at("enable").get<bool>(),
                                    strings(security.at("assetProtocol").at("scope"))};
  const std::string pattern = security.at("pattern").get<std::string>();
  // "brownfield" is the platform's word for calls reaching the shell directly.
  if (pattern == "brownfield") {
    config.security.pattern = CallPattern::direct;
  } else if (pattern == "isolation") {
    config.security.pattern = CallPattern::isolation;
  } else {
    // Any other spelling fails rather than falling back to the default direct pattern.
    fail("bad call pattern \"" + pattern + "\"");
  }

  config.build.frontend_dist = app.at("build").at("frontendDist").get<std::string>();
  config.build.dev_url = parse_dev_url(app.at("build").at("devUrl").get<std::string>());
  config.bundle.icons = strings(app.at("bundle").at("icon"));
  return config;
}

// The identifier fixes where the user's files live: five labels, the last the product name.
void check_identifier(const Identity& identity) {
  const std::string& id = identity.identifier;
  // The label count is the number of dots plus one: "a.b.c.d.app" with product name "app" has four
  // dots and five labels, so it passes; "..", a leading dot or a last label other than the product
  // name fails.
  const auto labels = std::count(id.begin(), id.end(), '.') + 1;
  if (labels != 5 || !id.ends_with("." + identity.product_name) || id.find("..") != id.npos ||
      id.starts_with('.')) {
    fail("bad identifier \"" + id + "\"");
  }
}

CapabilityGrant read_grant(const json& capability) {
  // The top-level operations and those named by file-system entries are merged; the
  // CapabilityGrant constructor sorts them and drops duplicates, so a name given in both places
  // counts once.
  std::vector<std::string> operations = strings(capability.at("operations"));
  std::vector<ScopeRule> scope;
  for (const json& pattern : capability.at("fs").at("scope")) {
    scope.push_back(parse_scope_pattern(pattern.get<std::string>()));
  }
  for (const json& entry : capability.at("fs").at("entries")) {
    // Each operation's own scope only repeats part of the service-wide one, which is the rule
    // that takes effect; its patterns are still checked.
    for (const json& pattern : entry.at("scope")) parse_scope_pattern(pattern.get<std::string>());
    // A null operation adds no id, although its scope patterns were still validated above.
    if (!entry.at("operation").is_null()) {
      operations.push_back(entry.at("operation").get<std::string>());
    }
  }
  return CapabilityGrant(strings(capability.at("windows")),
                         capability.at("remotePages").get<bool>(), std::move(operations),
                         std::move(scope));
}

AppContext build_checked() {
  // Both documents are parsed before anything is read, so a malformed capability blob fails even
  // when the app configuration is well formed.
  const json app = parse_embedded(embedded_app_config(), "app.json");
  const json capability = parse_embedded(embedded_capability_definition(), "capabilities");

  Configuration config = read_configuration(app);
  check_identifier(config.identity);
  // read_configuration pushes exactly one window, so in practice this refuses any label other than
  // "main".
  if (config.windows.size() != 1 || config.windows.front().label != "main") {
    fail("the configuration must hold exactly the window main");
  }

  // The package name and version come from the identity, not from the "package" object, and the
  // version string must be plain MAJOR.MINOR.PATCH.
  PackageInfo package;
  package.name = config.identity.product_name;
  package.version = parse_version(config.identity.version);
  package.authors = strings(app.at("package").at("authors"));
  package.description = app.at("package").at("description").get<std::string>();
  package.executable = app.at("package").at("executable").get<std::string>();

  const auto icon = embedded_window_icon();
  // 32 x 32 pixels x 4 bytes is 4096; any other length fails, because WindowIcon records fixed 32
  // x 32 dimensions over these same bytes.
  if (icon.size() != 32 * 32 * 4) fail("the window icon is not 32 x 32 RGBA");

  // Braced initialisers evaluate left to right, so the asset table is built and the grant is read
  // only after every check above has passed.
  return AppContext{std::move(config), embedded_asset_table(), WindowIcon{32, 32, icon},
                    std::move(package), read_grant(capability)};
}

}  // namespace

bool operator==(const WindowIcon& a, const WindowIcon& b) {
  // Compares pixel bytes, not addresses, so two icons over different buffers with the same content
  // are equal.
  return a.width == b.width && a.height == b.height &&
         std::equal(a.rgba.begin(), a.rgba.end(), b.rgba.begin(), b.rgba.end());
}

const WindowSettings& AppContext::main_window() const {
  // front() is valid because build_checked refuses any configuration without exactly one window.
  return config.windows.front();
}

AppContext build_app_context() {
  // Only json exceptions are rewrapped; fail's own runtime_error and any other exception propagate
  // unchanged, and since fail never returns, nothing follows the catch.
  try {
    return build_checked();
  } catch (const json::exception& e) {
    // A missing key or a wrong kind in the embedded configuration.
    fail(e.what());
  }
}

}  // namespace context
