#pragma once

#include "database/mod/page_calls.hpp"
#include "runtime/event_sink.hpp"

namespace database {

// The application handle as one call's command sees it: its events go on to the shell while the
// page that made the call is there. Once that page has gone they are refused, so a command of a
// dead page sends nothing to the page started in its place, and ends at its next progress text.
class CallEvents final : public runtime::EventSink {
 public:
  CallEvents(runtime::EventSink& app, CallPage page) : app_(&app), page_(page) {}

  std::optional<std::string> emit(std::string_view event, std::string payload_json) override;

 private:
  runtime::EventSink* app_;
  CallPage page_;
};

}  // namespace database
