#pragma once

#include "shell/view_handle.hpp"

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

namespace shell {

// The web view of the main window. It shows only our own pages: every navigation, in any frame
// and for any new window, to an address outside app://localhost/ is refused, so no remote page
// is ever shown or gets the bridge.
class WebView {
 public:
  // `on_close` runs when the page (or a WebDriver session) asks the view to close.
  WebView(WebKitWebContext* context, std::shared_ptr<ViewHandle> handle,
          bool controlled_by_automation, std::function<void()> on_close);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  WebKitWebView* view() const { return view_; }
  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  WebKitUserContentManager* content_manager() const;

  // Loads the page application from its start address. Should the web process die later, the
  // application is started again from there, marked so that it tells the user what happened.
  void start(const std::string& uri);

 private:
  static gboolean decide_policy_cb(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void web_process_terminated_cb(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer self);
  static void close_cb(WebKitWebView* view, gpointer self);
  static void destroy_cb(GtkWidget* widget, gpointer self);

  WebKitWebView* view_;  // owned by the window it is packed into
  std::shared_ptr<ViewHandle> handle_;
  std::function<void()> on_close_;
  std::string start_uri_;
};

}  // namespace shell
