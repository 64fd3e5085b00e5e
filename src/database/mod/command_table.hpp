#pragma once

#include "args/reader.hpp"
#include "runtime/event_sink.hpp"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <memory>
#include <span>
#include <string_view>

namespace database {
class ConnectionState;
}

namespace lib {

// What an asynchronous command body receives besides its arguments.
struct CommandEnv {
  std::shared_ptr<database::ConnectionState> state;
  runtime::EventSink* app = nullptr;
};

// An asynchronous body reads its own arguments (on the worker) and returns its value.
// Failures throw: runtime::CommandError or args::ArgError carry the answer text.
using AsyncBody = asio::awaitable<nlohmann::ordered_json> (*)(args::Reader, CommandEnv);
// A synchronous body runs on the UI thread.
using SyncBody = nlohmann::ordered_json (*)(const args::Reader&);

struct CommandSpec {
  std::string_view name;
  AsyncBody async_body = nullptr;
  SyncBody sync_body = nullptr;
};

// Each subsystem lists its own commands; the dispatcher joins the four lists.
std::span<const CommandSpec> connection_commands();
std::span<const CommandSpec> clustering_commands();
std::span<const CommandSpec> tree_commands();
std::span<const CommandSpec> preparation_commands();

}  // namespace lib
