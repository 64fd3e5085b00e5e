/*
 * Wraps a message as the JSON object {"message": ...} and emits it as a "progress" event.
 */
#include "database/mod/progress.hpp"

#include "runtime/command_error.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace database {

void emit_progress_event(runtime::EventSink& app, std::string_view message) {
  nlohmann::ordered_json payload;
  payload["message"] = std::string(message);
  // The replace handler turns invalid UTF-8 into U+FFFD instead of throwing, so any message bytes
  // can be sent.
  auto refused = app.emit(
      "progress", payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  if (refused) throw runtime::CommandError("Error al enviar evento: " + *refused);
}

}  // namespace database
