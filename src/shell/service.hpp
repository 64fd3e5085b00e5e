#pragma once

#include "context/capability_grant.hpp"
#include "runtime/reply.hpp"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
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

// Refuses a text argument that a service hands on as a C string, where a NUL inside it would cut
// it short without a word ("x\0y" would name "x"); `what` names the argument for the refusal.
inline void refuse_nul(std::string_view text, std::string_view what) {
  if (text.find('\0') != std::string_view::npos)
    throw std::invalid_argument(std::string(what) + " no puede contener el carácter nulo (U+0000)");
}

// A group of operations registered before the shell runs and set up once the window exists.
class Service {
 public:
  virtual ~Service() = default;
  virtual void install(ServiceRegistry& registry, const ServiceEnv& env) = 0;
};

}  // namespace shell
