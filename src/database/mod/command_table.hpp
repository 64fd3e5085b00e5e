#pragma once

#include "args/reader.hpp"
#include "runtime/event_sink.hpp"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace database {

class ConnectionState;

// What an asynchronous command body receives besides its arguments.
struct CommandEnv {
  std::shared_ptr<ConnectionState> state;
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

// Each folder's commands.cpp reads its commands' arguments and lists them here, under the names
// the pages call them by; the dispatcher joins the four lists.
std::span<const CommandSpec> mod_commands();
std::span<const CommandSpec> csv_commands();
std::span<const CommandSpec> clustering_commands();
std::span<const CommandSpec> tree_commands();

// Reads a schema, table or column name. Every such argument of every command is read through
// these two, so a rule that all names must keep is made in one place.
std::string read_name(const args::Reader& a, std::string_view key);
std::vector<std::string> read_names(const args::Reader& a, std::string_view key);

}  // namespace database
