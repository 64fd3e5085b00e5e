/*
 * Lets a WebDriver session drive the main window's view. The constructor allows automation on the
 * context and listens for new sessions. started_cb gives each session the browser name and the
 * package version. create_view_cb hands back the view given to set_view.
 */
#include "shell/automation.hpp"

namespace shell {

Automation::Automation(WebKitWebContext* context, const context::PackageInfo& package)
    : context_(context), package_(package) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  started_id_ = g_signal_connect(context, "automation-started", G_CALLBACK(started_cb), this);
}

Automation::~Automation() {
  // A zero id means the handler was never connected.
  if (started_id_) g_signal_handler_disconnect(context_, started_id_);
}

void Automation::started_cb(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* automation = static_cast<Automation*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kBrowserName);
  webkit_application_info_set_version(info,
                                      static_cast<guint64>(automation->package_.version.major),
                                      static_cast<guint64>(automation->package_.version.minor),
                                      static_cast<guint64>(automation->package_.version.patch));
  webkit_automation_session_set_application_info(session, info);
  // Drops the reference taken by webkit_application_info_new.
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(create_view_cb), self);
}

WebKitWebView* Automation::create_view_cb(WebKitAutomationSession*, gpointer self) {
  // Null until set_view is called.
  return static_cast<Automation*>(self)->view_;
}

}  // namespace shell
