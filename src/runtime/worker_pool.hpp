#pragma once

#include <asio/thread_pool.hpp>

#include <algorithm>
#include <thread>

namespace runtime {

// The worker threads of the asynchronous commands. Commands spend most of their time
// suspended on sockets or on the connection lock, so a few threads suffice.
inline unsigned default_worker_count() {
  return std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
}

using WorkerPool = asio::thread_pool;

}  // namespace runtime
