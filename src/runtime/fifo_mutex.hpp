#pragma once

#include <asio/async_result.hpp>
#include <asio/associated_executor.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace runtime {

// An asynchronous mutex that hands over strictly in request order. Waiters are suspended
// coroutines, not blocked threads, so a command queued behind a long statement never
// occupies a worker: cancel_query always finds one free.
class FifoMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(FifoMutex* owner) : owner_(owner) {}
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    void release() {
      if (owner_) std::exchange(owner_, nullptr)->unlock();
    }
    bool owns_lock() const { return owner_ != nullptr; }

   private:
    FifoMutex* owner_ = nullptr;
  };

  FifoMutex() = default;
  FifoMutex(const FifoMutex&) = delete;
  FifoMutex& operator=(const FifoMutex&) = delete;

  // Completes with void once this caller holds the lock. The caller must unlock() exactly once;
  // prefer lock(), which returns a Guard.
  template <typename CompletionToken>
  auto async_lock(CompletionToken&& token) {
    return asio::async_initiate<CompletionToken, void()>(
        [this](auto handler) {
          auto held = std::make_shared<decltype(handler)>(std::move(handler));
          auto resume = [held]() mutable {
            auto executor = asio::get_associated_executor(*held);
            asio::post(executor, std::move(*held));
          };
          std::unique_lock lk(mutex_);
          if (!locked_) {
            locked_ = true;
            lk.unlock();
            resume();
            return;
          }
          waiters_.emplace_back(std::move(resume));
        },
        token);
  }

  asio::awaitable<Guard> lock() {
    co_await async_lock(asio::use_awaitable);
    co_return Guard(this);
  }

  // Ownership passes straight to the oldest waiter, so no later caller can overtake it.
  void unlock() {
    std::function<void()> next;
    {
      std::lock_guard lk(mutex_);
      if (waiters_.empty()) {
        locked_ = false;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    next();
  }

 private:
  std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::function<void()>> waiters_;
};

}  // namespace runtime
