#pragma once

#include "context/app_context.hpp"
#include "runtime/call.hpp"
#include "runtime/event_sink.hpp"
#include "shell/app_scheme.hpp"
#include "shell/automation.hpp"
#include "shell/bridge.hpp"
#include "shell/core/shell_options.hpp"
#include "shell/event_sender.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/main_window.hpp"
#include "shell/service.hpp"
#include "shell/web_view.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace shell {

// Runs once, right after the window and its view exist and before the page's first call.
using StartupHook = std::function<void()>;

// The commands' one entry, called on the UI thread for every page call that names none of the
// shell's services. It answers the call exactly once and returns true, or returns false, leaving
// the call untouched, when no command has that name. Events reach the page through the sink,
// from any thread, for as long as the shell runs.
using CommandDispatch = std::function<bool(runtime::Call& call, runtime::EventSink& events)>;

// Called on the UI thread when the page that made every command call so far has gone (its web
// process died), before the page application starts again: those calls' answers, and their
// events, now go nowhere, and the commands should stop. The shell knows no more about them.
using PageGoneHook = std::function<void()>;

// One run of the shell: the GTK application, its window and web view, the bridge and the
// services. It knows the commands only through their dispatch function. Everything lives until
// run() returns.
class Application {
 public:
  Application(ShellOptions options, std::vector<std::unique_ptr<Service>> services,
              StartupHook startup, CommandDispatch commands, PageGoneHook page_gone,
              context::AppContext app);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  std::optional<std::string> run();

 private:
  static void activate_cb(GApplication* application, gpointer self);
  void activate();
  std::optional<std::string> create_data_directory() const;
  void show_page_cannot_start();

  ShellOptions options_;
  std::vector<std::unique_ptr<Service>> services_;
  StartupHook startup_;
  CommandDispatch commands_;
  PageGoneHook page_gone_;
  context::AppContext app_;
  context::UserDirectories dirs_;
  std::shared_ptr<ViewHandle> view_handle_;
  EventSender events_;
  ServiceRegistry registry_;
  std::optional<ServiceEnv> service_env_;
  std::optional<std::string> failure_;

  GObjectPtr<GtkApplication> gtk_app_;
  GObjectPtr<WebKitWebContext> web_context_;
  std::unique_ptr<AppScheme> scheme_;
  std::unique_ptr<Automation> automation_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<WebView> web_view_;
  std::unique_ptr<Bridge> bridge_;
};

}  // namespace shell
