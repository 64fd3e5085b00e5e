#pragma once

#include "context/app_context.hpp"

#include <webkit2/webkit2.h>

#include <string>

namespace shell {

// WebKit's automation mode, so that WebKitWebDriver can drive the real window. A WebDriver
// session asks for a browsing context; it gets the one web view of the main window, which
// must have been made with is-controlled-by-automation set.
class Automation {
 public:
  // The name WebDriver clients pass as "browserName".
  static constexpr const char* kBrowserName = "pgQuenaraML";

  Automation(WebKitWebContext* context, const context::PackageInfo& package);
  ~Automation();
  Automation(const Automation&) = delete;
  Automation& operator=(const Automation&) = delete;

  // The view every session gets; set once the view exists, before the loop runs.
  void set_view(WebKitWebView* view) { view_ = view; }

 private:
  static void started_cb(WebKitWebContext* context, WebKitAutomationSession* session,
                         gpointer self);
  static WebKitWebView* create_view_cb(WebKitAutomationSession* session, gpointer self);

  WebKitWebContext* context_;
  const context::PackageInfo& package_;
  WebKitWebView* view_ = nullptr;
  gulong started_id_ = 0;
};

}  // namespace shell
