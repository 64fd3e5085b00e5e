#include "shell/web_view.hpp"

#include "shell/core/app_uri.hpp"
#include "shell/gobject_ptr.hpp"

#include <utility>

namespace shell {

WebView::WebView(WebKitWebContext* context, std::shared_ptr<ViewHandle> handle,
                 bool controlled_by_automation, Handlers handlers)
    : handle_(std::move(handle)), handlers_(std::move(handlers)) {
  GObjectPtr<WebKitUserContentManager> manager(webkit_user_content_manager_new());
  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager.get(),
      "is-controlled-by-automation", controlled_by_automation ? TRUE : FALSE, nullptr));
  handle_->view = view_;
  handle_->open = true;

  g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy_cb), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(web_process_terminated_cb), this);
  g_signal_connect(view_, "close", G_CALLBACK(close_cb), this);
  g_signal_connect(view_, "destroy", G_CALLBACK(destroy_cb), this);
}

WebView::~WebView() {
  if (handle_->view) g_signal_handlers_disconnect_by_data(view_, this);
  handle_->view = nullptr;
  handle_->open = false;
}

WebKitUserContentManager* WebView::content_manager() const {
  return webkit_web_view_get_user_content_manager(view_);
}

void WebView::start(const std::string& uri) {
  start_uri_ = uri;
  webkit_web_view_load_uri(view_, uri.c_str());
}

gboolean WebView::decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;  // responses of our own scheme: WebKit's default handling
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && is_app_uri(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void WebView::web_process_terminated_cb(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer self) {
  // Only our own code terminates the web process on purpose, and that code decides what follows.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* web_view = static_cast<WebView*>(self);
  // From here on, nothing made for the dead page reaches the view, and the back end stops its
  // calls: their answers have nowhere to go.
  web_view->handle_->page.fetch_add(1);
  if (web_view->handlers_.page_gone) web_view->handlers_.page_gone();
  const char* cause = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "sin memoria" : "falló";
  if (!web_view->restarts_.allow(RestartBudget::Clock::now())) {
    g_message(
        "el proceso web terminó (%s) de nuevo poco después de arrancar; la aplicación de "
        "páginas no se inicia otra vez",
        cause);
    if (web_view->handlers_.cannot_start) web_view->handlers_.cannot_start();
    return;
  }
  // Out of memory or crashed: the window would keep the dead page's last frame, and the pages'
  // calls and events would go nowhere. The page application starts again as it does at every
  // start, which also closes the back end's connection, and the mark has it tell the user why.
  g_message("el proceso web terminó (%s); se inicia de nuevo la aplicación de páginas", cause);
  webkit_web_view_load_uri(view, restarted_page_address(web_view->start_uri_).c_str());
}

void WebView::close_cb(WebKitWebView*, gpointer self) {
  auto* web_view = static_cast<WebView*>(self);
  if (web_view->handlers_.close) web_view->handlers_.close();
}

void WebView::destroy_cb(GtkWidget*, gpointer self) {
  auto* web_view = static_cast<WebView*>(self);
  // From here on, answers and events posted by workers find no view and are dropped.
  web_view->handle_->open = false;
  web_view->handle_->view = nullptr;
  g_signal_handlers_disconnect_by_data(web_view->view_, self);
}

}  // namespace shell
