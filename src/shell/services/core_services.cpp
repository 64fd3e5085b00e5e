#include "shell/services/core_services.hpp"

#include "args/reader.hpp"
#include "context/app_context.hpp"

#include <exception>
#include <string>

namespace shell {

namespace {

std::string json_text(const nlohmann::json& value) {
  return value.dump();
}

// Reads the call's arguments with the commands' own reader, so a bad argument of a service is
// refused with the same frame of text as one of a command.
template <typename Body>
void answer(ServiceCall& call, Body&& body) {
  try {
    args::Reader reader(std::move(call.args), call.name);
    call.reply->resolve(json_text(body(reader)));
  } catch (const std::exception& e) {
    call.reply->reject(e.what());
  }
}

}  // namespace

void CoreServices::install(ServiceRegistry& registry, const ServiceEnv& env) {
  registry.add("event.listen", [this](ServiceCall call) {
    answer(call, [this](const args::Reader& reader) {
      const auto event = reader.read<std::string>("event");
      if (event.empty()) throw std::invalid_argument("El nombre del evento está vacío");
      return nlohmann::json(next_listener_id_++);
    });
  });
  registry.add("event.unlisten", [](ServiceCall call) {
    answer(call, [](const args::Reader& reader) {
      reader.read<std::string>("event");
      reader.read<std::int64_t>("eventId");
      return nlohmann::json(nullptr);
    });
  });
  const context::AppContext& app = env.app;
  registry.add("app.name", [&app](ServiceCall call) {
    answer(call, [&app](const args::Reader&) {
      return nlohmann::json(app.config.identity.product_name);
    });
  });
  registry.add("app.version", [&app](ServiceCall call) {
    answer(call,
           [&app](const args::Reader&) { return nlohmann::json(app.config.identity.version); });
  });
}

}  // namespace shell
