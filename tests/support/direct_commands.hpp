#pragma once

#include "database/mod/commands.hpp"
#include "database/mod/connection_state.hpp"
#include "runtime/command_error.hpp"
#include "runtime/event_sink.hpp"
#include "support/async_run.hpp"
#include "support/test_database.hpp"

#include <asio/awaitable.hpp>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// An application handle that keeps every event it is given and runs a hook at the moment of
// sending, so a test can look at the server exactly between two statements of a command.
class HookedEvents : public runtime::EventSink {
 public:
  // Called with the payload; its answer is the shell's refusal text (none: accepted).
  std::function<std::optional<std::string>(const std::string& payload)> on_emit;

  std::optional<std::string> emit(std::string_view event, std::string payload_json) override {
    std::optional<std::string> refused;
    if (on_emit) refused = on_emit(payload_json);
    std::lock_guard lock(mutex_);
    sent_.push_back(std::string(event) + " " + payload_json);
    return refused;
  }

  // "progress {"message":"..."}" for each event, in order.
  std::vector<std::string> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> sent_;
};

// A connection state opened on a test database, for calling database commands directly.
struct ConnectedState {
  explicit ConnectedState(const TestDatabase& db)
      : pid(run_async(database::database_connect(database::ConnectionTurn(state), db.details()))) {}

  // A turn that queues when the command first waits, as a direct call takes it.
  database::ConnectionTurn turn() { return database::ConnectionTurn(state); }

  database::ConnectionState state;
  std::int32_t pid;
};

// Runs a command coroutine to its end: the empty text on success, its error text otherwise.
template <typename T>
std::string failure_of(asio::awaitable<T> command) {
  try {
    run_async(std::move(command));
    return "";
  } catch (const runtime::CommandError& e) {
    return e.what();
  }
}

}  // namespace testing_support
