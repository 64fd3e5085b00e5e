#pragma once

#include "runtime/event_sink.hpp"

#include <string_view>

namespace database {

// Sends the event "progress" with {"message": message} to the pages and returns once the shell
// has accepted it. Throws runtime::CommandError("Error al enviar evento: " + cause) when refused.
void emit_progress_event(runtime::EventSink& app, std::string_view message);

}  // namespace database
