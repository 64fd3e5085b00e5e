#include "database/pg/stop_handle.hpp"

#include <libpq-fe.h>

namespace pg {

StopHandle::~StopHandle() {
  if (cancel_) PQfreeCancel(cancel_);
}

void StopHandle::cancel_running_statement() const {
  if (!cancel_) return;
  // A server that cannot be reached has no statement of ours left to stop, so the reason is
  // not kept.
  char reason[256];
  PQcancel(cancel_, reason, sizeof reason);
}

}  // namespace pg
