#pragma once

#include "runtime/fifo_mutex.hpp"

namespace database {

// The one connection of the back end behind the one lock. (Placeholder until the pg layer lands:
// the connection and its record join the manager then.)
class ConnectionState {
 public:
  runtime::FifoMutex mutex;
};

}  // namespace database
