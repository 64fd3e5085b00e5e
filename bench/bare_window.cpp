// The anchor of bench/startup.py: the least a GTK 3 program needs to show a WebKitGTK page. One
// window, one web view on WebKit's default context and settings, the page given on the command
// line loaded at once. With --automation it lets WebKitWebDriver drive it as it drives the
// application, so both are started and watched the same way.
//
//   bench_bare_window [--automation] URI
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string_view>

namespace {

constexpr const char* kBrowserName = "bare-window";

WebKitWebView* create_view_cb(WebKitAutomationSession*, gpointer view) {
  return WEBKIT_WEB_VIEW(view);
}

void automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kBrowserName);
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(create_view_cb), view);
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  const char* uri = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation")
      automation = true;
    else
      uri = argv[i];
  }
  if (!uri) {
    std::fprintf(stderr, "usage: %s [--automation] URI\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 900);
  WebKitWebContext* context = webkit_web_context_get_default();
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "is-controlled-by-automation", automation, nullptr));
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(automation_started_cb), view);
  }
  g_signal_connect(
      view, "close",
      G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_widget_destroy(GTK_WIDGET(w)); }), window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
