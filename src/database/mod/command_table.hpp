#pragma once

#include "args/reader.hpp"
#include "database/mod/call_events.hpp"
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

// What the body of a command that queues on arrival receives besides its arguments: the turn
// the dispatcher reserved for it and the call's application handle, and no other way to the
// connection state. So the body cannot queue a second time behind its own reservation, which would
// wait for itself and hold up every later command.
class ReservedEnv {
 public:
  // Reserves the turn now, on the calling thread, for a call of the page there now.
  ReservedEnv(std::shared_ptr<ConnectionState> state, runtime::EventSink& app)
      : state_(std::move(state)),
        turn_(ConnectionTurn::reserve(*state_)),
        app_(app, CallPage(state_->pages)) {}

  // The reserved turn; taken once.
  ConnectionTurn turn();
  runtime::EventSink& app() { return app_; }

 private:
  std::shared_ptr<ConnectionState> state_;  // keeps the state alive while the turn points at it
  std::optional<ConnectionTurn> turn_;
  CallEvents app_;
};

// What the body of a command that queues later, or never, receives besides its arguments: the
// state itself, and the page of the call, from which it makes its turn when it is ready to wait
// (database_connect opens its new connection first and waits only to swap it in, table_from_file
// copies its file first, cancel_query runs beside the command that holds the lock and never
// waits).
struct UnreservedEnv {
  explicit UnreservedEnv(std::shared_ptr<ConnectionState> connection)
      : state(std::move(connection)), page(state->pages) {}

  // A turn that queues when first waited for, and that gives up without running should the
  // call's page have gone by then.
  ConnectionTurn turn() const { return ConnectionTurn(*state, page); }

  std::shared_ptr<ConnectionState> state;
  CallPage page;
};

// An asynchronous body reads its own arguments (on the worker) and returns its value. Failures
// throw: runtime::CommandError or args::ArgError carry the answer text. When it queues for the
// connection lock follows from the env it takes.
using ReservedBody = asio::awaitable<nlohmann::ordered_json> (*)(args::Reader, ReservedEnv);
using UnreservedBody = asio::awaitable<nlohmann::ordered_json> (*)(args::Reader, UnreservedEnv);
// A body that writes its value's JSON text itself, for values too large to build as a JSON tree
// first (the distribution of a column of a million distinct values).
using ReservedTextBody = asio::awaitable<std::string> (*)(args::Reader, ReservedEnv);
// A synchronous body runs on the UI thread.
using SyncBody = nlohmann::ordered_json (*)(const args::Reader&);

// Where an asynchronous command runs: on the command thread with the others, or beside it
// (cancel_query, which must start while the command it stops is running).
enum class Runs { with_commands, beside };

// One command under the name the pages call it by, with exactly one body.
struct CommandSpec {
  constexpr CommandSpec(std::string_view name, ReservedBody body)
      : name(name), reserved_body(body) {}
  constexpr CommandSpec(std::string_view name, UnreservedBody body, Runs runs = Runs::with_commands)
      : name(name), unreserved_body(body), runs(runs) {}
  constexpr CommandSpec(std::string_view name, ReservedTextBody body)
      : name(name), reserved_text_body(body) {}
  constexpr CommandSpec(std::string_view name, SyncBody body) : name(name), sync_body(body) {}

  std::string_view name;
  ReservedBody reserved_body = nullptr;
  ReservedTextBody reserved_text_body = nullptr;
  UnreservedBody unreserved_body = nullptr;
  SyncBody sync_body = nullptr;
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
