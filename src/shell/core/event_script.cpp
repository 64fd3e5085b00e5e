#include "shell/core/event_script.hpp"

#include <nlohmann/json.hpp>

namespace shell {

std::optional<std::string> event_dispatch_script(std::string_view event,
                                                 std::string_view payload_json) {
  nlohmann::json payload = nlohmann::json::parse(payload_json, nullptr, false);
  if (payload.is_discarded()) return std::nullopt;
  // Both parts are written back as JSON, which is valid script text, so neither the name nor the
  // payload can end the expression early.
  const nlohmann::json name = "shell:" + std::string(event);
  const auto dump = [](const nlohmann::json& v) {
    return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  return "window.dispatchEvent(new CustomEvent(" + dump(name) + ", {detail: " + dump(payload) +
         "}));";
}

}  // namespace shell
