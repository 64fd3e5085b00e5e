#pragma once

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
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
//
// A request is a place in the queue. lock() takes its place when it starts waiting; reserve()
// takes it at once, on the calling thread, and the holder waits for it later, from any thread,
// so the order is the order of the reserve() calls rather than the order in which workers get
// round to waiting.
class FifoMutex {
  struct Place;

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

  // A reserved place in the queue. Dropped without being waited for, it gives its turn up: the
  // lock passes on as if the place had held it for no time at all.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), place_(std::move(other.place_)) {}
    Ticket& operator=(Ticket&& other) noexcept {
      if (this != &other) {
        give_up();
        owner_ = std::exchange(other.owner_, nullptr);
        place_ = std::move(other.place_);
      }
      return *this;
    }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() { give_up(); }

   private:
    friend class FifoMutex;
    Ticket(FifoMutex* owner, std::shared_ptr<Place> place)
        : owner_(owner), place_(std::move(place)) {}

    void give_up() {
      if (!owner_) return;
      FifoMutex* owner = std::exchange(owner_, nullptr);
      const std::shared_ptr<Place> place = std::move(place_);
      bool granted = false;
      {
        std::lock_guard lk(owner->mutex_);
        granted = place->granted;
        if (!granted) place->given_up = true;
      }
      if (granted) owner->unlock();
    }

    FifoMutex* owner_ = nullptr;
    std::shared_ptr<Place> place_;
  };

  FifoMutex() = default;
  FifoMutex(const FifoMutex&) = delete;
  FifoMutex& operator=(const FifoMutex&) = delete;

  // Takes the next place in the queue now, without waiting.
  Ticket reserve() { return Ticket(this, enqueue()); }

  // Completes with void once this caller holds the lock. The caller must unlock() exactly once;
  // prefer lock(), which returns a Guard.
  template <typename CompletionToken>
  auto async_lock(CompletionToken&& token) {
    return asio::async_initiate<CompletionToken, void()>(
        [this](auto handler) { resume_when_granted(enqueue(), std::move(handler)); }, token);
  }

  asio::awaitable<Guard> lock() {
    co_await async_lock(asio::use_awaitable);
    co_return Guard(this);
  }

  // Waits for the place that reserve() gave this ticket.
  asio::awaitable<Guard> lock(Ticket ticket) {
    std::shared_ptr<Place> place = std::move(ticket.place_);
    ticket.owner_ = nullptr;  // from here on the place is waited for, not given up
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this, place](auto handler) { resume_when_granted(place, std::move(handler)); },
        asio::use_awaitable);
    co_return Guard(this);
  }

  // Ownership passes straight to the oldest place still wanted, so no later caller can overtake
  // it; a place whose holder has not come to wait yet keeps the lock until it does.
  void unlock() {
    std::function<void()> next;
    {
      std::lock_guard lk(mutex_);
      for (;;) {
        if (waiters_.empty()) {
          locked_ = false;
          return;
        }
        const std::shared_ptr<Place> place = std::move(waiters_.front());
        waiters_.pop_front();
        if (place->given_up) continue;
        place->granted = true;
        next = std::move(place->resume);
        break;
      }
    }
    if (next) next();
  }

 private:
  struct Place {
    std::function<void()> resume;  // set once its holder waits, unless granted by then
    bool granted = false;
    bool given_up = false;
  };

  std::shared_ptr<Place> enqueue() {
    auto place = std::make_shared<Place>();
    std::lock_guard lk(mutex_);
    if (!locked_) {
      locked_ = true;
      place->granted = true;
    } else {
      waiters_.push_back(place);
    }
    return place;
  }

  template <typename Handler>
  void resume_when_granted(const std::shared_ptr<Place>& place, Handler handler) {
    auto held = std::make_shared<Handler>(std::move(handler));
    auto resume = [held]() mutable {
      auto executor = asio::get_associated_executor(*held);
      asio::post(executor, std::move(*held));
    };
    std::unique_lock lk(mutex_);
    if (!place->granted) {
      place->resume = std::move(resume);
      return;
    }
    lk.unlock();
    resume();
  }

  std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::shared_ptr<Place>> waiters_;
};

}  // namespace runtime
