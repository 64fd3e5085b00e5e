#pragma once

#include "context/app_context.hpp"
#include "lib/lib.hpp"
#include "runtime/worker_pool.hpp"
#include "shell/app_scheme.hpp"
#include "shell/automation.hpp"
#include "shell/bridge.hpp"
#include "shell/builder.hpp"
#include "shell/event_sender.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/main_window.hpp"
#include "shell/service.hpp"
#include "shell/web_view.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace shell {

// One run of the shell: the GTK application, its window and web view, the bridge, the
// services, the shared state and the workers. Everything lives until run() returns.
class Application {
 public:
  Application(ShellOptions options, std::vector<std::unique_ptr<Service>> services,
              Builder::SetupHook setup, Builder::CommandHandler commands, context::AppContext app);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  std::optional<std::string> run();

 private:
  static void activate_cb(GApplication* application, gpointer self);
  void activate();
  std::optional<std::string> create_data_directory() const;
  bool dispatch(lib::Call& call);

  ShellOptions options_;
  std::vector<std::unique_ptr<Service>> services_;
  Builder::SetupHook setup_;
  Builder::CommandHandler commands_;
  context::AppContext app_;
  context::UserDirectories dirs_;
  lib::SharedState state_;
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

  // Declared last, so it is stopped and joined first: no task outlives what it points into.
  runtime::WorkerPool pool_{runtime::default_worker_count()};
};

}  // namespace shell
