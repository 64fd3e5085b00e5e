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

#include "libpq_session.hpp"

#include "database/clustering/kmeans_settings.hpp"
#include "database/clustering/statements.hpp"
#include "database/pg/param.hpp"
#include "database/pg/sql_text.hpp"

#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace clustering = database::clustering;
namespace statements = clustering::statements;
using bench::Result;

constexpr const char* kProgram = "bench_kmeans_libpq";

[[noreturn]] void fail(const std::string& what, PGconn* conn) {
  bench::fail(kProgram, what, conn);
}

class Session {
 public:
  // The settings go bound exactly as kmeans_main binds them, and the load's names as
  // load_table_for_kmeanspy binds them: the same types, in binary form.
  Session(PGconn* conn, std::vector<pg::Param> settings, std::vector<pg::Param> source)
      : conn_(conn), settings_(std::move(settings)), source_(std::move(source)) {}

  const std::vector<pg::Param>& settings() const { return settings_; }
  const std::vector<pg::Param>& source() const { return source_; }

  // Prepared on its first use, as the commands' statement cache does: the texts name
  // clustering.cl_data, which need not exist before the first copy.
  void define(const char* name, std::string sql, std::vector<Oid> types = {}) {
    defined_.emplace(name, Statement{std::move(sql), std::move(types), false});
  }

  Result exec_prepared(const char* name, const std::vector<pg::Param>& bound = {}) {
    Statement& statement = defined_.at(name);
    if (!statement.prepared) {
      Result r{PQprepare(conn_, name, statement.sql.c_str(),
                         static_cast<int>(statement.types.size()), statement.types.data())};
      if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) fail(std::string("prepare ") + name, conn_);
      statement.prepared = true;
    }
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    for (const pg::Param& p : bound) {
      values.push_back(p.bytes().data());
      lengths.push_back(static_cast<int>(p.bytes().size()));
      formats.push_back(1);
    }
    Result r{PQexecPrepared(conn_, name, static_cast<int>(values.size()), values.data(),
                            lengths.data(), formats.data(), 0)};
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
  std::vector<pg::Param> settings_;
  std::vector<pg::Param> source_;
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
  s.exec_prepared("record_load", s.source());
  s.exec_unnamed("COMMIT");
  const long long load_ns = since(load_started);

  const auto main_started = std::chrono::steady_clock::now();
  s.exec_unnamed("BEGIN");
  s.exec_prepared("preprocess");
  const Result report = s.exec_prepared("run", s.settings());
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
  clustering::KmeansSettings settings;
  settings.clusters = parse_int4(argv[3]);
  settings.init = argv[4];
  settings.n_init = parse_int4(argv[5]);
  settings.algorithm = argv[6];
  settings.max_iter = parse_int4(argv[7]);
  settings.tolerance = std::strtod(argv[8], nullptr);
  settings.random_state = parse_int4(argv[9]);

  const bench::Conn conn = bench::connect_from_environment(kProgram);
  Session s(conn.get(), clustering::bound_settings(settings), pg::params(argv[1], argv[2]));

  s.define("drop", std::string(statements::drop_work_table));
  s.define("create", std::string(statements::create_work_table_prefix) +
                         pg::quote_identifier(argv[1]) + "." + pg::quote_identifier(argv[2]));
  std::vector<Oid> source_types;
  for (const pg::Param& p : s.source()) source_types.push_back(p.type());
  s.define("record_load", std::string(statements::record_load), std::move(source_types));
  s.define("preprocess", std::string(statements::preprocess));
  std::vector<Oid> setting_types;
  for (const pg::Param& p : clustering::bound_settings(settings)) setting_types.push_back(p.type());
  s.define("run", std::string(statements::run), std::move(setting_types));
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
