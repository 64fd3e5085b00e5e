#include "runtime/fifo_mutex.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(FifoMutex, HandsOverInRequestOrderAcrossThreads) {
  asio::thread_pool pool(4);
  runtime::FifoMutex mutex;
  std::mutex order_mutex;
  std::vector<int> order;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};

  // The first holder keeps the lock while the others queue up one after another.
  std::atomic<bool> first_holds{false};
  asio::co_spawn(
      pool,
      [&]() -> asio::awaitable<void> {
        auto guard = co_await mutex.lock();
        first_holds = true;
        asio::steady_timer t(co_await asio::this_coro::executor, 100ms);
        co_await t.async_wait(asio::use_awaitable);
        std::lock_guard lk(order_mutex);
        order.push_back(0);
      },
      asio::detached);
  while (!first_holds) std::this_thread::sleep_for(1ms);

  constexpr int kWaiters = 20;
  for (int i = 1; i <= kWaiters; ++i) {
    asio::co_spawn(
        pool,
        [&, i]() -> asio::awaitable<void> {
          auto guard = co_await mutex.lock();
          if (inside.fetch_add(1) != 0) overlap = true;
          asio::steady_timer t(co_await asio::this_coro::executor, 1ms);
          co_await t.async_wait(asio::use_awaitable);
          {
            std::lock_guard lk(order_mutex);
            order.push_back(i);
          }
          inside.fetch_sub(1);
        },
        asio::detached);
    // Each request must be queued before the next one is made, so the order is defined.
    std::this_thread::sleep_for(2ms);
  }
  pool.join();

  ASSERT_EQ(order.size(), kWaiters + 1u);
  for (int i = 0; i <= kWaiters; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(overlap);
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

}  // namespace
