#pragma once

#include "shell/core/restart_budget.hpp"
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
  // What the view tells its owner, on the UI thread.
  struct Handlers {
    // The page (or a WebDriver session) asks the view to close.
    std::function<void()> close;
    // The web process died: the page that made every call so far has gone. Runs before the
    // page application starts again.
    std::function<void()> page_gone;
    // The web process died once more soon after several restarts: the page application is not
    // started again, and the owner shows instead that it cannot start.
    std::function<void()> cannot_start;
  };

  WebView(WebKitWebContext* context, std::shared_ptr<ViewHandle> handle,
          bool controlled_by_automation, Handlers handlers);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  WebKitWebView* view() const { return view_; }
  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  WebKitUserContentManager* content_manager() const;

  // Loads the page application from its start address. Should the web process die later, the
  // application is started again from there, marked so that it tells the user what happened, as
  // long as the restart budget allows.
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
  Handlers handlers_;
  std::string start_uri_;
  RestartBudget restarts_{kRestartsAllowed, kRestartWindow};
};

}  // namespace shell
