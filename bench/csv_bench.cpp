// The CSV benches' C++ side, on the real command code.
//
//   bench_csv preview FILE RUNS
//     Runs get_csv_first_rows on FILE RUNS times in this process and prints the median time in
//     microseconds and the process's peak resident memory in KiB, one "key value" per line.
//   bench_csv import FILE TABLE
//     Imports FILE into public.TABLE (one header line, columns n INTEGER, x REAL, t TEXT) through
//     the real dispatcher and worker pool, as the page's call would go, and prints the time from
//     the call to its answer in microseconds.
//
// The connection comes from libpq's environment (PGHOST, PGPORT, PGUSER, PGPASSWORD,
// PGDATABASE), so no password is ever on a command line.

#include "database/csv/get_csv_first_rows.hpp"
#include "database/mod/connection_state.hpp"
#include "lib/lib.hpp"
#include "runtime/command_error.hpp"
#include "support/no_events.hpp"
#include "support/recording_reply.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long micros_since(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int preview(const std::string& file, int runs) {
  std::vector<long> times;
  std::size_t rows = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    try {
      rows =
          database::csv::get_csv_first_rows(file, ",", "\"", database::csv::EncodingFrontend::Utf8)
              .size();
    } catch (const runtime::CommandError& e) {
      std::fprintf(stderr, "bench_csv: %s\n", e.what());
      return 1;
    }
    times.push_back(micros_since(start));
  }
  std::sort(times.begin(), times.end());
  std::printf("rows %zu\nmedian_us %ld\npeak_rss_kib %ld\n", rows, times[times.size() / 2],
              peak_rss_kib());
  return 0;
}

using testing_support::NoEvents;

std::string env(const char* name, const char* fallback = "") {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

// One call through the dispatcher; its answer text.
std::string call(lib::CommandContext& context, const std::string& name, nlohmann::json args) {
  testing_support::RecordedReply recorded = testing_support::recorded_reply();
  lib::Call c{name, std::move(args), std::move(recorded.reply)};
  lib::dispatch_command(c, context);
  const testing_support::Answer answer = recorded.slot->future().get();
  return (answer.ok ? "ok " : "error ") + answer.text;
}

int import(const std::string& file, const std::string& table) {
  lib::SharedState state;
  lib::install_connection_state(state);
  NoEvents events;
  runtime::WorkerPool pool{2};
  lib::CommandContext context{state, events, pool};
  const nlohmann::json details = {{"name", "bench"},
                                  {"host", env("PGHOST", "127.0.0.1")},
                                  {"port", std::atoi(env("PGPORT", "5432").c_str())},
                                  {"database", env("PGDATABASE", "postgres")},
                                  {"user", env("PGUSER")},
                                  {"password", env("PGPASSWORD")}};
  const std::string connected = call(context, "database_connect", {{"connectionDetails", details}});
  if (connected.rfind("ok ", 0) != 0) {
    std::fprintf(stderr, "bench_csv: %s\n", connected.c_str());
    return 1;
  }
  const nlohmann::json headers = nlohmann::json::array({{{"name", "n"}, {"datatype", "INTEGER"}},
                                                        {{"name", "x"}, {"datatype", "REAL"}},
                                                        {{"name", "t"}, {"datatype", "TEXT"}}});
  const auto start = Clock::now();
  const std::string answer = call(context, "table_from_file",
                                  {{"filePath", file},
                                   {"delimiter", ","},
                                   {"quote", "\""},
                                   {"encoding", "Utf8"},
                                   {"nullString", ""},
                                   {"table", table},
                                   {"schema", "public"},
                                   {"headers", headers}});
  const long elapsed = micros_since(start);
  pool.join();
  if (answer != "ok null") {
    std::fprintf(stderr, "bench_csv: %s\n", answer.c_str());
    return 1;
  }
  std::printf("import_us %ld\n", elapsed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc == 4 && mode == "preview") return preview(argv[2], std::max(1, std::atoi(argv[3])));
  if (argc == 4 && mode == "import") return import(argv[2], argv[3]);
  std::fprintf(stderr, "usage: %s preview FILE RUNS | import FILE TABLE\n", argv[0]);
  return 2;
}
