/*
 * Runs backend commands in tests without a page: a CommandRunner owns the shared state, a
 * two-worker pool and an event sink that records progress messages. start dispatches one command
 * with a recorded reply and returns the future of its answer, and call waits up to 180 seconds for
 * that future. refuse_events makes every later emit return the given refusal, and
 * comparable_answer strips the last digits of floating-point numbers from k-means answers so that
 * runs can be compared.
 */
#include "support/command_runner.hpp"

#include "runtime/event_sink.hpp"
#include "runtime/worker_pool.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace testing_support {
namespace {

class RecordingEvents : public runtime::EventSink {
 public:
  // While a refusal is set, every event is refused and nothing is recorded. Otherwise only
  // "progress" events are kept, and their payload must be JSON with a string "message", or parse
  // or at throws.
  std::optional<std::string> emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    if (refusal_) return refusal_;
    if (event == "progress")
      messages_.push_back(nlohmann::json::parse(payload_json).at("message").get<std::string>());
    return std::nullopt;
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    messages_.clear();
  }
  void refuse(std::optional<std::string> reason) {
    std::lock_guard lock(mutex_);
    refusal_ = std::move(reason);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
  std::optional<std::string> refusal_;
};

}  // namespace

struct CommandRunner::Impl {
  lib::SharedState state;
  RecordingEvents events;
  runtime::WorkerPool pool{2};
  lib::CommandContext context{state, events, pool};
  std::atomic<int> answers{0};
};

CommandRunner::CommandRunner() : impl_(std::make_unique<Impl>()) {
  lib::install_connection_state(impl_->state);
}

CommandRunner::~CommandRunner() {
  // Waits for the workers while the context, events and state they use still exist.
  impl_->pool.join();
}

std::future<Answer> CommandRunner::start(const std::string& name, nlohmann::json args) {
  RecordedReply recorded = recorded_reply(&impl_->answers);
  auto future = recorded.slot->future();
  lib::Call call{name, std::move(args), std::move(recorded.reply)};
  // dispatch_command returns false for a name it does not know. The reply then never answers, so
  // an exception stands in for the answer.
  if (!lib::dispatch_command(call, impl_->context))
    throw std::runtime_error("unknown command " + name);
  return future;
}

Answer CommandRunner::call(const std::string& name, nlohmann::json args) {
  auto future = start(name, std::move(args));
  // Estimates on real data import scikit-learn in a fresh backend first: allow for it.
  if (future.wait_for(std::chrono::seconds(180)) != std::future_status::ready)
    throw std::runtime_error(name + " did not answer within 180 s");
  return future.get();
}

std::vector<std::string> CommandRunner::progress() const {
  return impl_->events.messages();
}

void CommandRunner::clear_progress() {
  impl_->events.clear();
}

void CommandRunner::refuse_events(std::optional<std::string> reason) {
  impl_->events.refuse(std::move(reason));
}

void CommandRunner::page_gone() {
  lib::page_gone(impl_->state, impl_->pool);
}

database::ConnectionState& CommandRunner::state() {
  return *impl_->state.connection;
}

nlohmann::json details_json(const database::ConnectionDetails& d) {
  return nlohmann::json{{"name", d.name}, {"host", d.host}, {"database", d.database},
                        {"port", d.port}, {"user", d.user}, {"password", d.password}};
}

namespace {

// A fit's sums come out of several threads in no fixed order, so their last digits vary from
// one fit to the next: twelve significant digits compare what is the same.
std::string twelve_digits(double value) {
  char text[32];
  // %.12g fits in 32 bytes, since even the longest form, with a sign, twelve digits, a point and a
  // three-digit exponent, stays near 20 characters.
  std::snprintf(text, sizeof text, "%.12g", value);
  return text;
}

// Floating-point numbers become twelve-digit strings: 0.30000000000000004 becomes "0.3". Integers
// keep their type, and arrays and objects are rewritten item by item.
nlohmann::json with_twelve_digits(const nlohmann::json& value) {
  if (value.is_number_float()) return twelve_digits(value.get<double>());
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    // A string counts as a number only if strtod reads all of it and it contains a '.', 'e' or
    // 'E'. So "1.50" becomes "1.5" and "1e5" becomes "100000", while "42" and "abc" stay as they
    // are.
    if (!text.empty() && *end == '\0' && text.find_first_of(".eE") != std::string::npos)
      return twelve_digits(number);
    return value;
  }
  if (value.is_array() || value.is_object()) {
    nlohmann::json out = value;
    for (auto& item : out) item = with_twelve_digits(item);
    return out;
  }
  return value;
}

}  // namespace

std::string comparable_answer(const std::string& command, const Answer& answer) {
  // Answers to commands not starting with kmeans_, and any refusal, are compared as their raw
  // text.
  if (!command.starts_with("kmeans_") || !answer.ok) return answer.text;
  nlohmann::json value = answer.value();
  // kmeans_main answers with an array of items, and each item named time_fit is dropped before the
  // comparison.
  if (command == "kmeans_main") {
    nlohmann::json items = nlohmann::json::array();
    for (const auto& item : value)
      if (item["name"] != "time_fit") items.push_back(item);
    value = items;
  }
  return with_twelve_digits(value).dump();
}

}  // namespace testing_support
