#include "shell/core/page_request.hpp"

namespace shell {

namespace {
constexpr const char* kMalformed =
    "Mensaje no válido para el puente: se esperaba {\"cmd\": nombre, \"args\": objeto}";
}

std::variant<PageRequest, std::string> read_page_request(std::string_view json_text) {
  nlohmann::json message = nlohmann::json::parse(json_text, nullptr, false);
  if (!message.is_object()) return std::string(kMalformed);
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return std::string(kMalformed);

  PageRequest request{cmd->get<std::string>(), nlohmann::json::object()};
  auto args = message.find("args");
  if (args != message.end() && !args->is_null()) {
    if (!args->is_object()) return std::string(kMalformed);
    request.args = std::move(*args);
  }
  return request;
}

}  // namespace shell
