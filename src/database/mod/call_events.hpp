#pragma once

#include "database/mod/page_calls.hpp"
#include "runtime/event_sink.hpp"

#include <cstdint>

namespace database {

// The application handle as one call's command sees it: its events go on to the shell while the
// page that made the call is there. Once that page has gone they are refused, so a command of a
// dead page sends nothing to the page started in its place, and ends at its next progress text.
// Made as the call arrives, on the thread the calls arrive on: the shell's page is read then, so
// an event sent after the web process died but before the back end heard of it is still for the
// dead page, which the shell refuses, and never for the one started in its place.
class CallEvents final : public runtime::EventSink {
 public:
  CallEvents(runtime::EventSink& app, CallPage page)
      : app_(&app), page_(page), shown_(app.page_shown()) {}

  std::optional<std::string> emit(std::string_view event, std::string payload_json) override;

 private:
  runtime::EventSink* app_;
  CallPage page_;
  std::uint64_t shown_;  // the shell's page when the call arrived
};

}  // namespace database
