// The argument reader, from the posted message's text to the command's answer: the bridge's
// message reader, every argument kind the commands read, and the dispatcher's own reads for the
// commands that, without a connection, touch neither the network nor a file.

#include "args/name.hpp"
#include "args/reader.hpp"
#include "database/csv/encoding_frontend.hpp"
#include "database/csv/header.hpp"
#include "database/mod/connection_details.hpp"
#include "fuzz/fuzz_check.hpp"
#include "lib/lib.hpp"
#include "shell/core/page_request.hpp"
#include "support/no_events.hpp"
#include "support/recording_reply.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

// Reads `key` as T: a value or a refusal in words, and nothing else.
template <typename T>
void read_as(const args::Reader& reader, std::string_view key) {
  try {
    (void)reader.read<T>(key);
  } catch (const args::ArgError& e) {
    fuzz::require(fuzz::is_utf8(e.what()), "a refusal text that is not UTF-8");
  }
}

void read_every_kind(const args::Reader& reader, std::string_view key) {
  read_as<std::string>(reader, key);
  read_as<std::int32_t>(reader, key);
  read_as<std::int64_t>(reader, key);
  read_as<std::uint16_t>(reader, key);
  read_as<double>(reader, key);
  read_as<bool>(reader, key);
  read_as<std::vector<std::string>>(reader, key);
  read_as<args::Name>(reader, key);
  read_as<std::vector<args::Name>>(reader, key);
  read_as<database::ConnectionDetails>(reader, key);
  read_as<database::csv::EncodingFrontend>(reader, key);
  read_as<std::vector<database::csv::Header>>(reader, key);
}

// database_connect and cancel_query would reach the host named in their arguments, and
// get_csv_first_rows and table_from_file would open the path named in theirs; their argument
// kinds are read above all the same.
bool dispatch_is_harmless(std::string_view name) {
  return name != "database_connect" && name != "cancel_query" && name != "get_csv_first_rows" &&
         name != "table_from_file";
}

using testing_support::NoEvents;

// One back end for the whole run, never connected: every command reads its arguments and then
// stops at the connection, or earlier at a refused argument.
struct Backend {
  lib::SharedState state;
  NoEvents events;
  runtime::WorkerPool pool{1};
  lib::CommandContext context{state, events, pool};
  Backend() { lib::install_connection_state(state); }
};

void dispatch(shell::PageRequest request) {
  static Backend* backend = new Backend;  // lives to the process's end, workers included
  testing_support::RecordedReply recorded = testing_support::recorded_reply();
  recorded.slot->on_answer = [](const testing_support::Answer& answer, int count) {
    fuzz::require(count == 1, "a second answer to one call");
    if (answer.ok)
      fuzz::require(nlohmann::json::accept(answer.text), "a value that is not JSON");
    else
      fuzz::require(!answer.text.empty() && fuzz::is_utf8(answer.text),
                    "an empty or non-UTF-8 refusal");
  };
  lib::Call call{std::move(request.name), std::move(request.args), std::move(recorded.reply)};
  if (!lib::dispatch_command(call, backend->context)) return;  // not one of the commands
  auto future = recorded.slot->future();
  fuzz::require(future.wait_for(std::chrono::seconds(20)) == std::future_status::ready,
                "a call that got no answer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = shell::read_page_request(text);
  auto* request = std::get_if<shell::PageRequest>(&message);
  if (!request) return 0;
  fuzz::require(request->args.is_object(), "arguments that are not an object");

  // The bridge moves the arguments on, never copies them (a copy of a deep nesting recurses):
  // the direct reads get this parse, the dispatcher a second one.
  std::vector<std::string> keys;
  for (const auto& [key, value] : request->args.items()) keys.push_back(key);
  const args::Reader reader(std::move(request->args), request->name);
  for (const std::string& key : keys) read_every_kind(reader, key);
  read_every_kind(reader, "absent");

  if (!dispatch_is_harmless(reader.command())) return 0;
  auto again = shell::read_page_request(text);
  dispatch(std::move(std::get<shell::PageRequest>(again)));
  return 0;
}
