#pragma once

#include "runtime/event_sink.hpp"
#include "shell/view_handle.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// Delivers application events to the page as DOM CustomEvents ("shell:" + name on window).
// emit() accepts from any thread and returns at once; delivery happens on the UI thread. An event
// that arrives while no page listens is lost, as a DOM event without listeners is.
class EventSender final : public runtime::EventSink {
 public:
  explicit EventSender(std::shared_ptr<ViewHandle> view) : view_(std::move(view)) {}

  // For the page shown now.
  std::optional<std::string> emit(std::string_view event, std::string payload_json) override;
  // The start of the page application shown now (ViewHandle::page).
  std::uint64_t page_shown() const override;
  // For the start `page` only: refused at once when the web process of that start has died
  // already, and dropped should it die before the event reaches the UI thread.
  std::optional<std::string> emit_to(std::uint64_t page, std::string_view event,
                                     std::string payload_json) override;

 private:
  std::shared_ptr<ViewHandle> view_;
};

}  // namespace shell
