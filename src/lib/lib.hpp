#pragma once

#include "runtime/event_sink.hpp"
#include "runtime/reply.hpp"
#include "runtime/worker_pool.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace database {
class ConnectionState;
}

namespace lib {

// Shared state that the start-up hook registers with the shell for the whole run.
struct SharedState {
  std::shared_ptr<database::ConnectionState> connection;
};

// What the shell lends the dispatcher for every call.
struct CommandContext {
  SharedState& state;
  runtime::EventSink& app;
  runtime::WorkerPool& pool;
};

// One page call, as the shell hands it over.
struct Call {
  std::string name;
  nlohmann::json args;  // always an object; {} for a command without arguments
  std::unique_ptr<runtime::Reply> reply;
};

// Process start-up; returns the exit status. Defined with the executable, since it is the one
// place that knows both the shell and the back end.
int run(int argc, char** argv);

// Start-up hook: creates the empty connection state behind its lock. Always succeeds.
bool install_connection_state(SharedState& state);

// Called on the UI thread. Returns false, leaving the call untouched, when the name is not one of
// the commands; otherwise the call now belongs to the command, which answers it exactly once.
bool dispatch_command(Call& call, CommandContext& context);

}  // namespace lib
