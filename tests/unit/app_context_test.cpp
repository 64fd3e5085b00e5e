/*
 * Checks the application context that build_app_context assembles. Two builds compare equal and
 * point at the same embedded bytes. The identity, package, window, security, build and bundle
 * settings and the window icon all hold the expected values.
 */
#include "context/app_context.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

TEST(AppContext, TwoBuildsAreEqualAndShareTheEmbeddedBytes) {
  const context::AppContext first = context::build_app_context();
  const context::AppContext second = context::build_app_context();
  EXPECT_EQ(first, second);
  // Referred to where they lie in the executable, never copied.
  EXPECT_EQ(first.default_window_icon.rgba.data(), second.default_window_icon.rgba.data());
  EXPECT_EQ(first.assets.entries().data(), second.assets.entries().data());
}

TEST(AppContext, IdentityAndPackage) {
  const context::AppContext app = context::build_app_context();
  const auto& id = app.config.identity;
  EXPECT_EQ(id.product_name, "pg-quenara-ml");
  EXPECT_EQ(id.version, "0.1.0");
  // Four dots means the identifier has five parts; only the last part is checked by text.
  EXPECT_EQ(std::count(id.identifier.begin(), id.identifier.end(), '.'), 4);
  EXPECT_TRUE(id.identifier.ends_with(".pg-quenara-ml"));

  EXPECT_EQ(app.package.name, "pg-quenara-ml");
  EXPECT_EQ(app.package.version, (context::SemanticVersion{0, 1, 0}));
  EXPECT_EQ(app.package.authors, std::vector<std::string>{"you"});
  EXPECT_EQ(app.package.executable, "app");
  EXPECT_FALSE(app.package.description.empty());
}

TEST(AppContext, TheOneWindow) {
  const context::AppContext app = context::build_app_context();
  ASSERT_EQ(app.config.windows.size(), 1u);
  // Reached only when the list has exactly one window, since the ASSERT above stops the test
  // otherwise.
  const context::WindowSettings& w = app.main_window();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "pgQuenaraML");
  EXPECT_EQ(w.size, (context::LogicalSize{1200, 900}));
  EXPECT_EQ(w.min_size, (context::LogicalSize{1000, 600}));
  EXPECT_FALSE(w.max_size.has_value());
  EXPECT_TRUE(w.resizable);
  EXPECT_FALSE(w.center);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.always_on_top || w.transparent);
  EXPECT_TRUE(w.decorations && w.visible && w.closable);
}

TEST(AppContext, SecurityAndBuildSettings) {
  const context::AppContext app = context::build_app_context();
  const auto& s = app.config.security;
  EXPECT_FALSE(s.csp.has_value());
  EXPECT_FALSE(s.dev_csp.has_value());
  EXPECT_FALSE(s.freeze_prototype);
  EXPECT_FALSE(s.asset_protocol.enable);
  EXPECT_TRUE(s.asset_protocol.scope.empty());
  EXPECT_EQ(s.pattern, context::CallPattern::direct);
  EXPECT_EQ(app.config.build.frontend_dist, "../build");
  EXPECT_EQ(app.config.build.dev_url.host, "localhost");
  EXPECT_EQ(
      app.config.bundle.icons,
      (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                "icons/icon.icns", "icons/icon.ico"}));
}

TEST(AppContext, WindowIconIsThirtyTwoSquareRgbaWithShape) {
  const context::AppContext app = context::build_app_context();
  const auto& icon = app.default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 by 32 pixels at 4 bytes each is 4096 bytes, so every index read below stays in range.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // The logo on a transparent ground: the corners are clear, the middle is not.
  const auto alpha = [&](int x, int y) { return icon.rgba[(y * 32 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(31, 31), 0);
  // A lower bound rather than an exact value, so any mostly opaque pixel at that spot passes.
  EXPECT_GT(alpha(12, 14), 200);
}

}  // namespace
