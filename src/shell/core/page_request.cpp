#include "shell/core/page_request.hpp"

namespace shell {

namespace {
constexpr const char* kMalformed =
    "Mensaje no válido para el puente: se esperaba {\"cmd\": nombre, \"args\": objeto}";

// The message object is one level above its arguments.
constexpr int kMaxMessageDepth = kMaxArgsDepth + 1;

// Measured on the text, before anything is built from it, so the cost of a hostile message is
// one pass over its bytes whatever its depth.
bool nests_deeper_than(std::string_view json_text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < json_text.size(); ++i) {
    const char c = json_text[i];
    if (in_string) {
      if (c == '\\')
        ++i;  // the escaped character, a quote among them, is text
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > limit) return true;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::variant<PageRequest, std::string> read_page_request(std::string_view json_text) {
  if (nests_deeper_than(json_text, kMaxMessageDepth))
    return "Mensaje no válido para el puente: los argumentos anidan objetos o listas a más de " +
           std::to_string(kMaxArgsDepth) + " niveles";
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
