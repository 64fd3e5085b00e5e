// The libpq side of bench/kmeans_command.py: what load_table_for_kmeanspy and kmeans_main send,
// and one results page, run directly on one libpq connection that stays open between runs, as
// the application's does. Every statement the commands keep cached is prepared once here too;
// the settings travel bound as binary values of the commands' types. The connection comes from
// libpq's environment (PGHOST, PGPORT, PGUSER, PGPASSWORD, PGDATABASE), so no password is ever on
// a command line.
//
//   bench_kmeans_libpq SCHEMA TABLE N_CLUSTERS INIT N_INIT ALGORITHM MAX_ITER TOL SEED
//
// Then one request per line on standard input, one answer line each on standard output:
//   run            -> LOAD_NS MAIN_NS ROW_COUNT COLUMN_COUNT REPORT
//   page N COUNT   -> COUNT durations in nanoseconds of the results page N, each read as text
// A failure ends the program with the server's message on standard error.

#include "database/clustering/statements.hpp"
#include "database/pg/sql_text.hpp"

#include <libpq-fe.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace statements = database::clustering::statements;

struct ConnDeleter {
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Conn = std::unique_ptr<PGconn, ConnDeleter>;
using Result = std::unique_ptr<PGresult, ResultDeleter>;

constexpr Oid int4_oid = 23;
constexpr Oid text_oid = 25;
constexpr Oid float8_oid = 701;

[[noreturn]] void fail(const std::string& what, PGconn* conn) {
  std::fprintf(stderr, "bench_kmeans_libpq: %s: %s", what.c_str(), PQerrorMessage(conn));
  std::exit(1);
}

template <typename Unsigned>
std::string big_endian(Unsigned value) {
  std::string out(sizeof value, '\0');
  for (std::size_t i = 0; i < sizeof value; ++i)
    out[sizeof value - 1 - i] = static_cast<char>((value >> (8 * i)) & 0xff);
  return out;
}

struct Bound {
  std::vector<Oid> types;
  std::vector<std::string> values;
  std::vector<int> formats;

  void add(Oid type, std::string value, bool binary) {
    types.push_back(type);
    values.push_back(std::move(value));
    formats.push_back(binary ? 1 : 0);
  }
};

class Session {
 public:
  Session(PGconn* conn, Bound settings) : conn_(conn), settings_(std::move(settings)) {}

  // Prepared on its first use, as the commands' statement cache does: the texts name
  // clustering.cl_data, which need not exist before the first copy.
  void define(const char* name, std::string sql, std::vector<Oid> types = {}) {
    defined_.emplace(name, Statement{std::move(sql), std::move(types), false});
  }

  Result exec_prepared(const char* name, bool with_settings = false) {
    Statement& statement = defined_.at(name);
    if (!statement.prepared) {
      Result r{PQprepare(conn_, name, statement.sql.c_str(),
                         static_cast<int>(statement.types.size()), statement.types.data())};
      if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) fail(std::string("prepare ") + name, conn_);
      statement.prepared = true;
    }
    std::vector<const char*> values;
    std::vector<int> lengths;
    if (with_settings) {
      for (const std::string& v : settings_.values) {
        values.push_back(v.data());
        lengths.push_back(static_cast<int>(v.size()));
      }
    }
    Result r{PQexecPrepared(conn_, name, static_cast<int>(values.size()), values.data(),
                            lengths.data(), with_settings ? settings_.formats.data() : nullptr, 0)};
    const ExecStatusType status = PQresultStatus(r.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(name, conn_);
    return r;
  }

  // Sent unnamed, as the commands send the transaction statements and what they keep no
  // prepared statement for.
  Result exec_unnamed(const std::string& sql) {
    Result r{PQexecParams(conn_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)};
    const ExecStatusType status = PQresultStatus(r.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(sql, conn_);
    return r;
  }

 private:
  struct Statement {
    std::string sql;
    std::vector<Oid> types;
    bool prepared;
  };
  PGconn* conn_;
  Bound settings_;
  std::map<std::string, Statement> defined_;
};

std::string cell(const PGresult* r, int row, int column) {
  return {PQgetvalue(r, row, column), static_cast<std::size_t>(PQgetlength(r, row, column))};
}

long long since(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                              started)
      .count();
}

std::int32_t parse_int4(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < INT32_MIN || value > INT32_MAX) {
    std::fprintf(stderr, "bench_kmeans_libpq: not a 32-bit integer: %s\n", text);
    std::exit(2);
  }
  return static_cast<std::int32_t>(value);
}

void run(Session& s) {
  const auto load_started = std::chrono::steady_clock::now();
  s.exec_unnamed("BEGIN");
  s.exec_prepared("drop");
  s.exec_prepared("create");
  s.exec_unnamed("COMMIT");
  const long long load_ns = since(load_started);

  const auto main_started = std::chrono::steady_clock::now();
  s.exec_unnamed("BEGIN");
  s.exec_prepared("preprocess");
  const Result report = s.exec_prepared("run", true);
  // The report is split into its items as the command does, so that work is timed too.
  const std::string text = cell(report.get(), 0, PQfnumber(report.get(), "result"));
  std::vector<std::pair<std::string, std::string>> items;
  std::istringstream pieces(text);
  for (std::string piece; std::getline(pieces, piece, ',');) {
    const auto colon = piece.find(':');
    const auto second = piece.find(':', colon + 1);
    items.emplace_back(piece.substr(0, colon), piece.substr(colon + 1, second - colon - 1));
  }
  const Result rows = s.exec_prepared("row_count");
  const std::string row_count = cell(rows.get(), 0, PQfnumber(rows.get(), "count"));
  const Result columns = s.exec_prepared("column_count");
  const std::string column_count = cell(columns.get(), 0, PQfnumber(columns.get(), "count"));
  s.exec_unnamed("COMMIT");
  const long long main_ns = since(main_started);

  std::printf("%lld %lld %s %s %s\n", load_ns, main_ns, row_count.c_str(), column_count.c_str(),
              text.c_str());
}

void page(Session& s, std::int32_t number, long count) {
  const std::string sql = statements::results_page(number);
  std::string line;
  for (long i = 0; i < count; ++i) {
    const auto started = std::chrono::steady_clock::now();
    s.exec_unnamed("BEGIN");
    const Result r = s.exec_unnamed(sql);
    std::vector<std::vector<std::string>> values;
    for (int row = 0; row < PQntuples(r.get()); ++row) {
      auto& out = values.emplace_back();
      for (int column = 0; column < PQnfields(r.get()); ++column)
        out.push_back(cell(r.get(), row, column));
    }
    // The command rolls an empty page back and commits a full one.
    s.exec_unnamed(values.empty() ? "ROLLBACK" : "COMMIT");
    line += (i ? " " : "") + std::to_string(since(started));
  }
  std::printf("%s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 10) {
    std::fprintf(stderr,
                 "usage: %s SCHEMA TABLE N_CLUSTERS INIT N_INIT ALGORITHM MAX_ITER TOL SEED\n",
                 argv[0]);
    return 2;
  }
  Bound settings;
  settings.add(int4_oid, big_endian(static_cast<std::uint32_t>(parse_int4(argv[3]))), true);
  settings.add(text_oid, argv[4], true);
  settings.add(int4_oid, big_endian(static_cast<std::uint32_t>(parse_int4(argv[5]))), true);
  settings.add(text_oid, argv[6], true);
  settings.add(int4_oid, big_endian(static_cast<std::uint32_t>(parse_int4(argv[7]))), true);
  settings.add(float8_oid, big_endian(std::bit_cast<std::uint64_t>(std::strtod(argv[8], nullptr))),
               true);
  settings.add(int4_oid, big_endian(static_cast<std::uint32_t>(parse_int4(argv[9]))), true);

  Conn conn{PQconnectdb("")};
  if (PQstatus(conn.get()) != CONNECTION_OK) fail("connect", conn.get());
  Session s(conn.get(), std::move(settings));

  s.define("drop", std::string(statements::drop_work_table));
  s.define("create", std::string(statements::create_work_table_prefix) +
                         pg::quote_identifier(argv[1]) + "." + pg::quote_identifier(argv[2]));
  s.define("preprocess", std::string(statements::preprocess));
  s.define("run", std::string(statements::run),
           {int4_oid, text_oid, int4_oid, text_oid, int4_oid, float8_oid, int4_oid});
  s.define("row_count", std::string(statements::row_count));
  s.define("column_count", std::string(statements::column_count));

  for (std::string request; std::getline(std::cin, request);) {
    std::istringstream words(request);
    std::string verb;
    words >> verb;
    if (verb == "run") {
      run(s);
    } else if (verb == "page") {
      std::string number, count;
      words >> number >> count;
      page(s, parse_int4(number.c_str()), parse_int4(count.c_str()));
    } else {
      std::fprintf(stderr, "bench_kmeans_libpq: unknown request: %s\n", request.c_str());
      return 2;
    }
    std::fflush(stdout);
  }
  return 0;
}
