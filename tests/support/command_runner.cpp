#include "support/command_runner.hpp"

#include "runtime/event_sink.hpp"
#include "runtime/worker_pool.hpp"

#include <atomic>
#include <stdexcept>

namespace testing_support {
namespace {

class NoEvents : public runtime::EventSink {
 public:
  std::optional<std::string> emit(std::string_view, std::string) override { return {}; }
};

class PromiseReply : public runtime::Reply {
 public:
  PromiseReply(std::promise<Answer> promise, std::atomic<int>& counter)
      : promise_(std::move(promise)), counter_(counter) {}
  void resolve(std::string json_text) override { finish(true, std::move(json_text)); }
  void reject(std::string message) override { finish(false, std::move(message)); }

 private:
  void finish(bool ok, std::string text) {
    promise_.set_value(Answer{ok, std::move(text), std::chrono::steady_clock::now(), ++counter_});
  }
  std::promise<Answer> promise_;
  std::atomic<int>& counter_;
};

}  // namespace

struct CommandRunner::Impl {
  lib::SharedState state;
  NoEvents events;
  runtime::WorkerPool pool{2};
  lib::CommandContext context{state, events, pool};
  std::atomic<int> answers{0};
};

CommandRunner::CommandRunner() : impl_(std::make_unique<Impl>()) {
  lib::install_connection_state(impl_->state);
}

CommandRunner::~CommandRunner() {
  impl_->pool.join();
}

std::future<Answer> CommandRunner::start(const std::string& name, nlohmann::json args) {
  std::promise<Answer> promise;
  auto future = promise.get_future();
  lib::Call call{name, std::move(args),
                 std::make_unique<PromiseReply>(std::move(promise), impl_->answers)};
  if (!lib::dispatch_command(call, impl_->context))
    throw std::runtime_error("unknown command " + name);
  return future;
}

Answer CommandRunner::call(const std::string& name, nlohmann::json args) {
  auto future = start(name, std::move(args));
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    throw std::runtime_error(name + " did not answer within 60 s");
  return future.get();
}

nlohmann::json details_json(const database::ConnectionDetails& d) {
  return nlohmann::json{{"name", d.name}, {"host", d.host}, {"database", d.database},
                        {"port", d.port}, {"user", d.user}, {"password", d.password}};
}

}  // namespace testing_support
