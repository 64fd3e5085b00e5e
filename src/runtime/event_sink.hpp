#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace runtime {

// The application handle through which commands push events to the pages. The shell
// implements it; the back end only sees this interface, so it never includes GTK or WebKit.
class EventSink {
 public:
  virtual ~EventSink() = default;

  // Accepts one event for every listener of every page and returns at once; callable from any
  // thread. Returns the shell's error text when it refuses the event.
  virtual std::optional<std::string> emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace runtime
