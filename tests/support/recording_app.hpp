#pragma once

#include "database/connection_state.hpp"
#include "support/command_runner.hpp"

#include <nlohmann/json.hpp>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// The real dispatcher, start-up state and worker pool, like CommandRunner, with an application
// handle that records every event it accepts (or refuses them all with a chosen text), so tests
// see the progress texts a page would receive, in order.
class RecordingApp {
 public:
  RecordingApp();
  RecordingApp(const RecordingApp&) = delete;
  RecordingApp& operator=(const RecordingApp&) = delete;
  ~RecordingApp();

  std::future<Answer> start(const std::string& name,
                            nlohmann::json args = nlohmann::json::object());
  Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object());

  // The "message" of every "progress" event accepted so far, in the order they were sent.
  std::vector<std::string> progress() const;
  void clear_progress();
  // From now on every event is refused with this text (none: accepted again).
  void refuse_events(std::optional<std::string> reason);

  // The connection state the commands share; touch its connection only while no command runs.
  database::ConnectionState& state();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testing_support
