#pragma once

#include "context/capability_grant.hpp"
#include "runtime/reply.hpp"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace context {
struct AppContext;
}

namespace shell {

// One admitted page call of a shell service. The handler owns the reply and answers it once.
struct ServiceCall {
  std::string name;  // the bridge name, such as "shell:fs.read_text_file", for refusal texts
  nlohmann::json args;
  std::unique_ptr<runtime::Reply> reply;
};

using ServiceHandler = std::function<void(ServiceCall)>;

// What a service may use once the window exists. Everything here outlives every service call.
struct ServiceEnv {
  const context::AppContext& app;
  const context::UserDirectories& dirs;
  GtkWindow* window;
};

// The shell's services by operation id ("fs.read_text_file"); the page calls them as
// "shell:" + id, a form no command name takes.
class ServiceRegistry {
 public:
  static constexpr std::string_view kPrefix = "shell:";

  void add(std::string operation, ServiceHandler handler);

  // The operation id of a bridge name, when the name is one of the shell's own services.
  const ServiceHandler* find(std::string_view bridge_name, std::string_view* operation) const;

 private:
  std::map<std::string, ServiceHandler, std::less<>> handlers_;
};

// A group of operations registered before the shell runs and set up once the window exists.
class Service {
 public:
  virtual ~Service() = default;
  virtual void install(ServiceRegistry& registry, const ServiceEnv& env) = 0;
};

}  // namespace shell
