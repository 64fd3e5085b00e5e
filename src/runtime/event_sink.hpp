#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace runtime {

// The application handle through which commands push events to the pages. The shell
// implements it; the back end only sees this interface, so it never includes GTK or WebKit.
class EventSink {
 public:
  virtual ~EventSink() = default;

  // Accepts one event for every listener of every page and returns at once; callable from any
  // thread. Returns the shell's error text when it refuses the event.
  virtual std::optional<std::string> emit(std::string_view event, std::string payload_json) = 0;

  // The page shown now, read as a call arrives, on the thread the calls arrive on: the page that
  // call's events are for, however late its command sends them. A sink that knows no pages
  // answers 0.
  virtual std::uint64_t page_shown() const { return 0; }

  // As emit, for one page only (as page_shown answered it): refused once another page is shown,
  // and dropped should one be by the time the event gets there. A sink that knows no pages sends
  // it as emit does.
  virtual std::optional<std::string> emit_to([[maybe_unused]] std::uint64_t page,
                                             std::string_view event, std::string payload_json) {
    return emit(event, std::move(payload_json));
  }
};

}  // namespace runtime
