#pragma once

#include "runtime/reply.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

// The one stand-in for the shell's resolver of a page call, for every test, fuzz target and
// benchmark that hands calls to the dispatcher without a window. Header-only, so that targets
// which link none of the database tests' support code can use it too.
namespace testing_support {

// One answer to a page call, as the page would get it.
struct Answer {
  bool ok = false;
  std::string text;  // the JSON value when ok, the rejection text otherwise
  std::chrono::steady_clock::time_point at;
  std::thread::id thread;  // the thread that answered
  int order = 0;           // 1 for the first answer counted by the call's counter, 2 for the next

  nlohmann::json value() const { return nlohmann::json::parse(text); }
};

// The test's end of one call's resolver. A call is answered exactly once: the first answer
// fulfils the future, and any later one is only counted, so a test can call it a fault.
class AnswerSlot {
 public:
  // Runs on the answering thread for every answer, with the number of answers so far (1 for the
  // first); set it before the call is dispatched.
  std::function<void(const Answer&, int count)> on_answer;

  // Callable once.
  std::future<Answer> future() { return promise_.get_future(); }
  int count() const { return count_.load(); }

  void take(Answer answer) {
    const int count = ++count_;
    if (on_answer) on_answer(answer, count);
    if (count == 1) promise_.set_value(std::move(answer));
  }

 private:
  std::promise<Answer> promise_;
  std::atomic<int> count_{0};
};

class RecordingReply final : public runtime::Reply {
 public:
  // With `order`, the answers of every call sharing that counter are numbered as they arrive.
  explicit RecordingReply(std::shared_ptr<AnswerSlot> slot, std::atomic<int>* order = nullptr)
      : slot_(std::move(slot)), order_(order) {}

  void resolve(std::string json_text) override { finish(true, std::move(json_text)); }
  void reject(std::string message) override { finish(false, std::move(message)); }

 private:
  void finish(bool ok, std::string text) {
    slot_->take(Answer{ok, std::move(text), std::chrono::steady_clock::now(),
                       std::this_thread::get_id(), order_ ? ++*order_ : 0});
  }

  std::shared_ptr<AnswerSlot> slot_;
  std::atomic<int>* order_;
};

// A resolver for one call, and the slot where its answer arrives.
struct RecordedReply {
  std::unique_ptr<runtime::Reply> reply;
  std::shared_ptr<AnswerSlot> slot;
};

inline RecordedReply recorded_reply(std::atomic<int>* order = nullptr) {
  auto slot = std::make_shared<AnswerSlot>();
  return {std::make_unique<RecordingReply>(slot, order), slot};
}

}  // namespace testing_support
