/*
 * Collects services, a setup hook and a command handler for start-up. run then hands them all,
 * with the application context, to one Application and returns whatever that run reports.
 */
#include "shell/builder.hpp"

#include "shell/application.hpp"

#include <utility>

namespace shell {

Builder::Builder(ShellOptions options) : options_(std::move(options)) {}

Builder::~Builder() = default;

Builder& Builder::service(std::unique_ptr<Service> service) {
  services_.push_back(std::move(service));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  // A later call replaces the earlier hook.
  setup_ = hook;
  return *this;
}

Builder& Builder::commands(CommandHandler handler) {
  commands_ = handler;
  return *this;
}

std::optional<std::string> Builder::run(context::AppContext app) {
  Application application(std::move(options_), std::move(services_), setup_, commands_,
                          std::move(app));
  return application.run();
}

}  // namespace shell
