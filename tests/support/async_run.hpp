#pragma once

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <future>
#include <stdexcept>

namespace testing_support {

// Runs one coroutine on a small pool of its own and waits for its value (or rethrows its
// failure), as a command runs on the workers. A coroutine that hangs fails the test instead of
// blocking the run.
template <typename T>
T run_async(asio::awaitable<T> task, std::chrono::seconds limit = std::chrono::seconds(60)) {
  asio::thread_pool pool(2);
  std::future<T> done = asio::co_spawn(pool, std::move(task), asio::use_future);
  if (done.wait_for(limit) != std::future_status::ready) {
    // The coroutine still uses the pool: leaving would destroy it under its feet.
    std::terminate();
  }
  pool.join();
  return done.get();
}

}  // namespace testing_support
