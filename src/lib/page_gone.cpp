/*
 * Hands the gone page's connection work to abandon_page and cancels any running statement on
 * beside.
 */
#include "lib/lib.hpp"

#include "database/mod/connection_state.hpp"

#include <asio/post.hpp>

#include <memory>

namespace lib {

void page_gone(SharedState& state, runtime::WorkerPool& beside) {
  std::shared_ptr<pg::StopHandle> stop = state.connection->abandon_page();
  // The cancel is posted to beside, so the UI thread never blocks on it.
  if (stop) asio::post(beside, [stop] { stop->cancel_running_statement(); });
}

}  // namespace lib
