#pragma once

#include "database/mod/connection_details.hpp"
#include "database/mod/connection_state.hpp"
#include "lib/lib.hpp"
#include "support/recording_reply.hpp"

#include <nlohmann/json.hpp>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// The real dispatcher with the real start-up state and worker pool, and no window: calls go in
// as the bridge hands them over and answers are collected with their arrival order. The
// application handle records every event it accepts (or refuses them all with a chosen text), so
// tests see the progress texts a page would receive, in order.
class CommandRunner {
 public:
  CommandRunner();
  CommandRunner(const CommandRunner&) = delete;
  CommandRunner& operator=(const CommandRunner&) = delete;
  ~CommandRunner();

  std::future<Answer> start(const std::string& name,
                            nlohmann::json args = nlohmann::json::object());
  Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object());

  // The "message" of every "progress" event accepted so far, in the order they were sent.
  std::vector<std::string> progress() const;
  void clear_progress();
  // From now on every event is refused with this text (none: accepted again).
  void refuse_events(std::optional<std::string> reason);

  // What the shell does when the window's page dies, with the runner's workers beside.
  void page_gone();

  // The connection state the commands share; touch its connection only while no command runs.
  database::ConnectionState& state();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A record as the pages send it.
nlohmann::json details_json(const database::ConnectionDetails& d);

// The answer's text, for comparing two sessions' answers to the same call: the k-means answers
// with their numbers to twelve significant digits and kmeans_main's without its fit time, as
// these differ from run to run.
std::string comparable_answer(const std::string& command, const Answer& answer);

}  // namespace testing_support
