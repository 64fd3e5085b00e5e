#pragma once

#include "runtime/call.hpp"
#include "runtime/event_sink.hpp"
#include "runtime/worker_pool.hpp"

#include <memory>

namespace database {
class ConnectionState;
}

namespace lib {

// Shared state that the start-up hook creates for the whole run.
struct SharedState {
  std::shared_ptr<database::ConnectionState> connection;
};

// What the dispatcher works with on every call: the shared state, the shell's event sink and the
// workers: `pool` for the commands, `beside` (when given) for those that must start while a
// command keeps `pool` busy; without it they run on `pool` too.
struct CommandContext {
  SharedState& state;
  runtime::EventSink& app;
  runtime::WorkerPool& pool;
  runtime::WorkerPool* beside = nullptr;
};

using Call = runtime::Call;

// Process start-up; returns the exit status. Built with the executable, since it is the one
// place that knows both the shell and the back end.
int run(int argc, char** argv);

// Start-up hook: creates the empty connection state behind its lock.
void install_connection_state(SharedState& state);

// Called on the UI thread. Returns false, leaving the call untouched, when the name is not one of
// the commands; otherwise the call now belongs to the command, which answers it exactly once.
bool dispatch_command(Call& call, CommandContext& context);

// Called on the UI thread when the page that made every call so far has gone (its web process
// died): the answers of its calls have nowhere to go. Those still queued for the connection give
// their turn up without running, and the one holding it is stopped: the statement it runs now is
// cancelled at the server (on `beside`, as the request blocks) and it sends no other, so its
// transaction rolls back and the page started in its place does not wait behind it.
void page_gone(SharedState& state, runtime::WorkerPool& beside);

}  // namespace lib
