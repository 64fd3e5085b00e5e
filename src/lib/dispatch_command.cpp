#include "lib/lib.hpp"

#include "args/reader.hpp"
#include "database/mod/command_table.hpp"
#include "runtime/command_error.hpp"

#include <asio/co_spawn.hpp>

#include <array>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace lib {
namespace {

using database::CommandSpec;

// Non-UTF-8 bytes from the database must not make serialisation throw: they are replaced.
std::string to_json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

const CommandSpec* find_command(std::string_view name) {
  for (auto list : {database::mod_commands(), database::csv_commands(),
                    database::clustering_commands(), database::tree_commands()}) {
    for (const CommandSpec& spec : list)
      if (spec.name == name) return &spec;  // byte for byte: case, blanks and prefixes matter
  }
  return nullptr;
}

// Turns whatever a command threw into its rejection text; nothing escapes unanswered.
std::string failure_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const runtime::CommandError& e) {
    return e.what();
  } catch (const args::ArgError& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("Error interno: ") + e.what();
  } catch (...) {
    return "Error interno desconocido";
  }
}

}  // namespace

bool dispatch_command(Call& call, CommandContext& context) {
  const CommandSpec* spec = find_command(call.name);
  if (!spec) return false;

  args::Reader reader(std::move(call.args), call.name);
  std::unique_ptr<runtime::Reply> reply = std::move(call.reply);

  if (spec->sync_body) {
    try {
      reply->resolve(to_json_text(spec->sync_body(reader)));
    } catch (...) {
      reply->reject(failure_text(std::current_exception()));
    }
    return true;
  }

  // The task owns the reply until it answers; nobody keeps a handle to the task itself.
  std::shared_ptr<runtime::Reply> answer(std::move(reply));
  auto answer_with = [answer](std::exception_ptr failure, auto value) {
    if (failure)
      answer->reject(failure_text(failure));
    else if constexpr (std::is_same_v<decltype(value), std::string>)
      answer->resolve(std::move(value));  // the body wrote its value's JSON text itself
    else
      answer->resolve(to_json_text(value));
  };
  runtime::WorkerPool& pool =
      spec->runs == database::Runs::beside && context.beside ? *context.beside : context.pool;
  if (spec->unreserved_body) {
    database::UnreservedEnv env(context.state.connection);
    asio::co_spawn(pool, spec->unreserved_body(std::move(reader), std::move(env)), answer_with);
    return true;
  }
  // The place in the lock's queue is taken here, on the UI thread, in the order the page posted
  // its calls: a body asks for the lock only once it runs, and a later call's body may get there
  // first (another thread, or an earlier body suspended before its turn).
  database::ReservedEnv env(context.state.connection, context.app);
  if (spec->reserved_text_body)
    asio::co_spawn(pool, spec->reserved_text_body(std::move(reader), std::move(env)), answer_with);
  else
    asio::co_spawn(pool, spec->reserved_body(std::move(reader), std::move(env)), answer_with);
  return true;
}

}  // namespace lib
