#pragma once

#include <asio/thread_pool.hpp>

namespace runtime {

// The worker threads of the asynchronous commands. The commands take turns on the one
// connection and spend their time suspended on its socket or on its lock, so one thread serves
// them all: more threads only hand each wake-up from thread to thread, which cost about 130 µs
// of every command's round trip. cancel_query runs on a thread of its own beside them, so it
// starts even while a command keeps the command thread busy (a file copy, a long conversion).
inline constexpr unsigned kCommandThreads = 1;
inline constexpr unsigned kBesideThreads = 1;

using WorkerPool = asio::thread_pool;

}  // namespace runtime
