#pragma once

#include "runtime/event_sink.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace testing_support {

// An application handle that accepts every event and keeps none, for callers that do not look at
// the progress texts.
class NoEvents final : public runtime::EventSink {
 public:
  std::optional<std::string> emit(std::string_view, std::string) override { return {}; }
};

}  // namespace testing_support
