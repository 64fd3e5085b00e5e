#pragma once

#include "args/reader.hpp"
#include "database/mod/connection_state.hpp"
#include "runtime/event_sink.hpp"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace database {

// What an asynchronous command body receives besides its arguments.
struct CommandEnv {
  std::shared_ptr<ConnectionState> state;
  runtime::EventSink* app = nullptr;
  // The command's place in the lock's queue, when the dispatcher reserved one.
  std::optional<ConnectionTurn> reserved;

  // The command's turn at the lock: the reserved one, else one taken when it first waits.
  ConnectionTurn turn() {
    if (!reserved) return ConnectionTurn(*state);
    ConnectionTurn taken = std::move(*reserved);
    reserved.reset();
    return taken;
  }
};

// An asynchronous body reads its own arguments (on the worker) and returns its value.
// Failures throw: runtime::CommandError or args::ArgError carry the answer text.
using AsyncBody = asio::awaitable<nlohmann::ordered_json> (*)(args::Reader, CommandEnv);
// A synchronous body runs on the UI thread.
using SyncBody = nlohmann::ordered_json (*)(const args::Reader&);

// When an asynchronous command queues for the connection lock. Most queue as the page's call
// arrives, so they hold the lock in the order the page posted them. A few queue only later, or
// never: database_connect opens its new connection first and waits only to swap it in,
// table_from_file copies its file first, and cancel_query runs beside the command that holds
// the lock.
enum class LockQueue { on_arrival, later };

// Where an asynchronous command runs: on the command thread with the others, or beside it
// (cancel_query, which must start while the command it stops is running).
enum class Runs { with_commands, beside };

struct CommandSpec {
  std::string_view name;
  AsyncBody async_body = nullptr;
  SyncBody sync_body = nullptr;
  LockQueue queue = LockQueue::on_arrival;
  Runs runs = Runs::with_commands;
};

// Each folder's commands.cpp reads its commands' arguments and lists them here, under the names
// the pages call them by; the dispatcher joins the four lists.
std::span<const CommandSpec> mod_commands();
std::span<const CommandSpec> csv_commands();
std::span<const CommandSpec> clustering_commands();
std::span<const CommandSpec> tree_commands();

// Reads a schema, table or column name. Every such argument of every command is read through
// these two (and the CSV import's column names through the same kind, args::Name), so a name
// longer than the server keeps is refused before the command waits for the lock.
std::string read_name(const args::Reader& a, std::string_view key);
std::vector<std::string> read_names(const args::Reader& a, std::string_view key);

}  // namespace database
