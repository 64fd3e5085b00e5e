// The libpq side of the bridge round-trip bench: the schema statement of the browsing commands,
// prepared once and run N times on one connection, each run timed from send to the last row read
// as text. The connection comes from libpq's environment (PGHOST, PGPORT, PGUSER, PGPASSWORD,
// PGDATABASE), so no password is ever on a command line. Prints one duration in nanoseconds per
// line, warm-up runs left out.
//
//   bench_libpq_roundtrip RUNS [WARMUP]

#include "libpq_session.hpp"

#include "database/mod/browsing_statements.hpp"

#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using bench::Result;

constexpr const char* kProgram = "bench_libpq_roundtrip";

long parse_count(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return (end == text || *end != '\0' || value < 0) ? -1 : value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s RUNS [WARMUP]\n", argv[0]);
    return 2;
  }
  const long runs = parse_count(argv[1]);
  const long warmup = argc == 3 ? parse_count(argv[2]) : 0;
  if (runs <= 0 || warmup < 0) {
    std::fprintf(stderr, "bench_libpq_roundtrip: RUNS must be positive, WARMUP not negative\n");
    return 2;
  }

  const bench::Conn conn = bench::connect_from_environment(kProgram);

  const std::string statement(database::browsing_statements::schemas);
  Result prepared{PQprepare(conn.get(), "schemas", statement.c_str(), 0, nullptr)};
  if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK)
    bench::fail(kProgram, "prepare", conn.get());

  std::vector<long long> samples;
  samples.reserve(static_cast<std::size_t>(runs));
  std::size_t listed = 0;
  for (long i = 0; i < warmup + runs; ++i) {
    const auto started = std::chrono::steady_clock::now();
    Result result{PQexecPrepared(conn.get(), "schemas", 0, nullptr, nullptr, nullptr, 0)};
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) bench::fail(kProgram, "run", conn.get());
    // Read the names out as the command does, so the copy is part of what is timed.
    std::vector<std::string> names;
    const int column = PQfnumber(result.get(), "schema");
    for (int row = 0; row < PQntuples(result.get()); ++row) {
      names.emplace_back(PQgetvalue(result.get(), row, column),
                         static_cast<std::size_t>(PQgetlength(result.get(), row, column)));
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;
    listed = names.size();
    if (i >= warmup) {
      samples.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
    }
  }
  for (const long long ns : samples) std::printf("%lld\n", ns);
  std::fprintf(stderr, "bench_libpq_roundtrip: %zu schema(s) per run\n", listed);
  return 0;
}
