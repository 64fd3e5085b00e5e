#pragma once

#include "shell/service.hpp"

namespace shell {

// The dialog service's file-open operation: a native file chooser over the main window. The
// chooser runs on the UI loop without blocking it; the call is answered when it closes, with
// the chosen path (a list of paths when several may be chosen) or null when it is cancelled.
class DialogService final : public Service {
 public:
  void install(ServiceRegistry& registry, const ServiceEnv& env) override;
};

}  // namespace shell
