/*
 * Refuses events once the call's page is gone; otherwise forwards them to the page shown at
 * arrival.
 */
#include "database/mod/call_events.hpp"

#include <string>
#include <utility>

namespace database {

std::optional<std::string> CallEvents::emit(std::string_view event, std::string payload_json) {
  if (page_.gone()) return std::string(kPageGone);
  return app_->emit_to(shown_, event, std::move(payload_json));
}

}  // namespace database
