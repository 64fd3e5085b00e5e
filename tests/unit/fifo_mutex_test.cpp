#include "runtime/fifo_mutex.hpp"

#include <gtest/gtest.h>
#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The order in which holders got the lock, and whether two ever held it at once.
struct Holds {
  std::mutex order_mutex;
  std::vector<int> order;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};

  void enter(int id) {
    if (inside.fetch_add(1) != 0) overlap = true;
    std::lock_guard lk(order_mutex);
    order.push_back(id);
  }
  void leave() { inside.fetch_sub(1); }
};

TEST(FifoMutex, HandsOverInRequestOrderAcrossThreads) {
  asio::thread_pool pool(4);
  runtime::FifoMutex mutex;
  Holds holds;

  // The first holder takes the lock; the others then ask for it one after another from this
  // thread, so the request order is defined however busy the pool is.
  std::promise<void> first_holds;
  mutex.async_lock(asio::bind_executor(pool, [&] { first_holds.set_value(); }));
  first_holds.get_future().wait();

  constexpr int kWaiters = 50;
  for (int i = 1; i <= kWaiters; ++i) {
    mutex.async_lock(asio::bind_executor(pool, [&, i] {
      holds.enter(i);
      holds.leave();
      // Release from another task, so hand-overs cross threads.
      asio::post(pool, [&] { mutex.unlock(); });
    }));
  }
  mutex.unlock();
  pool.join();

  ASSERT_EQ(holds.order.size(), static_cast<std::size_t>(kWaiters));
  for (int i = 0; i < kWaiters; ++i) EXPECT_EQ(holds.order[i], i + 1);
  EXPECT_FALSE(holds.overlap);
}

TEST(FifoMutex, WaitingCoroutinesDoNotOccupyWorkers) {
  // One worker thread only: if a queued coroutine blocked its thread, the holder could never
  // be resumed to release the lock and this test would hang.
  asio::thread_pool pool(1);
  runtime::FifoMutex mutex;
  std::atomic<int> done{0};
  for (int i = 0; i < 5; ++i) {
    asio::co_spawn(
        pool,
        [&]() -> asio::awaitable<void> {
          auto guard = co_await mutex.lock();
          asio::steady_timer t(co_await asio::this_coro::executor, 5ms);
          co_await t.async_wait(asio::use_awaitable);
          ++done;
        },
        asio::detached);
  }
  pool.join();
  EXPECT_EQ(done, 5);
}

TEST(FifoMutex, IsReleasedWhenTheHolderFails) {
  asio::thread_pool pool(2);
  runtime::FifoMutex mutex;
  std::atomic<bool> failed{false}, second_ran{false};
  asio::co_spawn(
      pool,
      [&]() -> asio::awaitable<void> {
        auto guard = co_await mutex.lock();
        throw std::runtime_error("step failed");
      },
      [&](std::exception_ptr e) { failed = static_cast<bool>(e); });
  asio::co_spawn(
      pool,
      [&]() -> asio::awaitable<void> {
        auto guard = co_await mutex.lock();
        second_ran = true;
      },
      asio::detached);
  pool.join();
  EXPECT_TRUE(failed);
  EXPECT_TRUE(second_ran);
}

// Holds the lock in a reserved place for a moment, noting when it got it.
asio::awaitable<void> hold_in_turn(runtime::FifoMutex& mutex, runtime::FifoMutex::Ticket ticket,
                                   int id, Holds& holds) {
  auto guard = co_await mutex.lock(std::move(ticket));
  holds.enter(id);
  asio::steady_timer t(co_await asio::this_coro::executor, 2ms);
  co_await t.async_wait(asio::use_awaitable);
  holds.leave();
}

TEST(FifoMutex, ReservedPlacesAreHeldInReservationOrderWhateverOrderTheyAreWaitedFor) {
  asio::thread_pool pool(4);
  runtime::FifoMutex mutex;
  Holds holds;

  constexpr int kPlaces = 8;
  std::vector<runtime::FifoMutex::Ticket> tickets;
  for (int i = 0; i < kPlaces; ++i) tickets.push_back(mutex.reserve());
  // The holders come to wait last place first, the first place (which holds the lock since it
  // was reserved) after everyone else.
  for (int i = kPlaces - 1; i >= 0; --i) {
    asio::co_spawn(pool, hold_in_turn(mutex, std::move(tickets[i]), i, holds), asio::detached);
    std::this_thread::sleep_for(1ms);
  }
  pool.join();

  ASSERT_EQ(holds.order.size(), static_cast<std::size_t>(kPlaces));
  for (int i = 0; i < kPlaces; ++i) EXPECT_EQ(holds.order[i], i);
  EXPECT_FALSE(holds.overlap);
}

TEST(FifoMutex, APlaceGivenUpPassesTheLockOn) {
  asio::thread_pool pool(2);
  runtime::FifoMutex mutex;
  auto holding = mutex.reserve();  // the lock was free: this place holds it now
  auto waiting = mutex.reserve();  // given up before its turn comes
  auto next = mutex.reserve();
  { auto given_up = std::move(waiting); }
  { auto given_up = std::move(holding); }  // given up while it holds the lock

  // Both gave their turn up, so the lock is the third place's at once, and free after it.
  auto done = asio::co_spawn(
      pool,
      [&, ticket = std::move(next)]() mutable -> asio::awaitable<void> {
        { auto guard = co_await mutex.lock(std::move(ticket)); }
        auto again = co_await mutex.lock();
      },
      asio::use_future);
  EXPECT_EQ(done.wait_for(5s), std::future_status::ready) << "a given-up place kept the lock";
  pool.stop();  // a coroutine still waiting must not keep the test from ending
  pool.join();
}

}  // namespace
