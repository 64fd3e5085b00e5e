#pragma once

#include <atomic>

struct pg_cancel;

namespace pg {

// Stops one connection's work from another thread, while the thread that holds the connection
// may be in the middle of a statement or between two. Each connection makes one when it opens
// (Connection::stop_handle); it stays safe to use after the connection has gone, when it no
// longer reaches anything.
class StopHandle {
 public:
  explicit StopHandle(pg_cancel* cancel) : cancel_(cancel) {}
  ~StopHandle();
  StopHandle(const StopHandle&) = delete;
  StopHandle& operator=(const StopHandle&) = delete;

  // At once, from any thread: every statement that the connection is asked to send from now on
  // fails before it is sent, so work stopped between two statements ends at its next one. Only
  // the blocking ROLLBACK (Connection::rollback_now) still goes through. It lasts as long as the
  // connection does.
  void refuse_statements() { refusing_.store(true); }
  bool refusing() const { return refusing_.load(); }

  // From any thread; blocks for a round trip to the server on a connection of its own: asks the
  // server to cancel the statement that it runs for the connection now (PQcancel). A statement
  // that has ended already, or a connection that has gone, is left as it is.
  void cancel_running_statement() const;

 private:
  pg_cancel* cancel_;  // libpq's copy of the server's address and the connection's key
  std::atomic<bool> refusing_{false};
};

}  // namespace pg
