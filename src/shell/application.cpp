#include "shell/application.hpp"

#include "shell/core/app_uri.hpp"
#include "shell/services/core_services.hpp"

#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace shell {

namespace {

// Shown by the window itself, in place of a web view whose process keeps dying.
constexpr const char* kPageCannotStart =
    "La página de la aplicación no puede iniciarse: su proceso terminó una y otra vez poco "
    "después de arrancar, y no se reinicia más.\n\nCierre la ventana y vuelva a abrir la "
    "aplicación.";

std::string page_address(const context::WindowSettings& window) {
  // The window's page name is opened as the root of our scheme; the serving rule answers "/"
  // with "/index.html".
  const std::string root = std::string(kAppOrigin) + "/";
  if (window.url == "index.html") return root;
  return root + window.url;
}

}  // namespace

Application::Application(ShellOptions options, std::vector<std::unique_ptr<Service>> services,
                         StartupHook startup, CommandDispatch commands, PageGoneHook page_gone,
                         context::AppContext app)
    : options_(std::move(options)),
      services_(std::move(services)),
      startup_(std::move(startup)),
      commands_(std::move(commands)),
      page_gone_(std::move(page_gone)),
      app_(std::move(app)),
      dirs_(context::resolve_user_directories(app_.config.identity.identifier)),
      view_handle_(std::make_shared<ViewHandle>()),
      events_(view_handle_) {
  // The core operations come with every shell, ahead of the services start-up registers.
  services_.insert(services_.begin(), std::make_unique<CoreServices>());
}

Application::~Application() {
  bridge_.reset();
  web_view_.reset();
}

std::optional<std::string> Application::run() {
  if (!gtk_init_check(nullptr, nullptr))
    return std::string("no se pudo abrir la pantalla (¿está definido DISPLAY?)");

  // Two processes over one data directory each rewrite "connections.json" from their own list,
  // and every save drops the entries the other one wrote. So one process per session owns the
  // window: a second start registers under the same identifier, finds it taken, hands its
  // activation over D-Bus to the running process (which shows its window) and ends. A WebDriver
  // session drives the window of its own process, so it neither hands over nor takes over.
  const bool unique = app_.config.app.register_gtk_application_id && !options_.automation;
  const std::string& id = app_.config.identity.identifier;
  gtk_app_.reset(
      gtk_application_new(unique ? id.c_str() : nullptr,
                          unique ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE));
  if (!gtk_app_) return "el identificador de la aplicación no es válido: " + id;
  g_signal_connect(gtk_app_.get(), "activate", G_CALLBACK(activate_cb), this);

  std::vector<char*> argv;
  for (std::string& arg : options_.gtk_args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int status = g_application_run(G_APPLICATION(gtk_app_.get()),
                                       static_cast<int>(argv.size() - 1), argv.data());
  bridge_.reset();
  if (failure_) return failure_;
  if (status != 0) return "la aplicación terminó con el estado " + std::to_string(status);
  return std::nullopt;
}

void Application::activate_cb(GApplication*, gpointer self) {
  static_cast<Application*>(self)->activate();
}

void Application::activate() {
  if (window_) {
    // A later start of the application handed over to this one: the window it asked for is
    // this one. Asked from the list GTK keeps, since a window being destroyed has left it.
    if (GList* windows = gtk_application_get_windows(gtk_app_.get()))
      gtk_window_present(GTK_WINDOW(windows->data));
    return;
  }

  // The pages keep nothing in web storage (the saved connections go through our own file
  // service), and a persistent data manager would put WebKit's own directories, named after the
  // program, beside ours in the user's data and cache homes: nothing of the web view's outlives
  // the run.
  web_context_.reset(webkit_web_context_new_ephemeral());
  scheme_ = std::make_unique<AppScheme>(app_.assets);
  scheme_->register_on(web_context_.get());
  if (options_.automation)
    automation_ = std::make_unique<Automation>(web_context_.get(), app_.package);

  const context::WindowSettings& settings = app_.main_window();
  window_ = std::make_unique<MainWindow>(gtk_app_.get(), settings, app_.default_window_icon);
  web_view_ = std::make_unique<WebView>(web_context_.get(), view_handle_, options_.automation,
                                        WebView::Handlers{[this] { window_->close(); }, page_gone_,
                                                          [this] { show_page_cannot_start(); }});
  gtk_container_add(GTK_CONTAINER(window_->window()), web_view_->widget());
  if (automation_) automation_->set_view(web_view_->view());

  // Right after the window and its view exist, and before the loop hands the page's first
  // message to anyone, the commands' shared state is created.
  if (startup_) startup_();

  service_env_.emplace(ServiceEnv{app_, dirs_, window_->window()});
  for (auto& service : services_) service->install(registry_, *service_env_);
  bridge_ = std::make_unique<Bridge>(
      settings.label, view_handle_, app_.grant, registry_,
      [this](runtime::Call& call) { return commands_ && commands_(call, events_); });
  bridge_->register_handler(web_view_->content_manager());

  if (auto failure = create_data_directory()) {
    failure_ = std::move(failure);
    window_->close();
    return;
  }
  web_view_->start(page_address(settings));
  window_->show();
}

void Application::show_page_cannot_start() {
  // A web view whose process keeps dying cannot show even this, so the window draws it itself.
  window_->show_instead(web_view_->widget(), kPageCannotStart);
}

std::optional<std::string> Application::create_data_directory() const {
  // The pages read and write their files here from their first moment; the file service
  // itself never creates directories.
  if (g_mkdir_with_parents(dirs_.data.c_str(), 0700) != 0)
    return "no se pudo crear el directorio de datos " + dirs_.data.string() + ": " +
           std::strerror(errno);
  return std::nullopt;
}

}  // namespace shell
