#pragma once

#include "context/app_context.hpp"
#include "lib/lib.hpp"
#include "shell/core/shell_options.hpp"
#include "shell/service.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace shell {

// Collects what start-up registers with the shell, in the order start-up registers it, and then
// runs the shell on the calling thread, which becomes the UI thread.
class Builder {
 public:
  using SetupHook = bool (*)(lib::SharedState&);
  using CommandHandler = bool (*)(lib::Call&, lib::CommandContext&);

  explicit Builder(ShellOptions options);
  ~Builder();

  Builder& service(std::unique_ptr<Service> service);
  Builder& setup(SetupHook hook);
  Builder& commands(CommandHandler handler);

  // Runs until the main window has closed. Returns the shell's error text when it cannot run.
  std::optional<std::string> run(context::AppContext app);

 private:
  ShellOptions options_;
  std::vector<std::unique_ptr<Service>> services_;
  SetupHook setup_ = nullptr;
  CommandHandler commands_ = nullptr;
};

}  // namespace shell
