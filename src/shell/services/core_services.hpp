#pragma once

#include "shell/service.hpp"

#include <cstdint>

namespace shell {

// The shell's own core operations that every run has: listening for events and the
// application's name and version.
class CoreServices final : public Service {
 public:
  void install(ServiceRegistry& registry, const ServiceEnv& env) override;

 private:
  // Events reach the page as DOM events whatever is registered here; the page's listener is the
  // subscription. The id only pairs a listen with its unlisten, as the page API expects.
  std::int64_t next_listener_id_ = 1;
};

}  // namespace shell
