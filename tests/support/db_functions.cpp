/*
 * Runs the db/install script through a shell, with the test server's address and superuser in the
 * environment, and keeps its combined output so that a failure carries it. ServerLog remembers the
 * server log's size in bytes, at construction or at mark(), and since() and since_of() read from
 * that offset to the current end. since_of() also keeps only the lines of one server process.
 */
#include "support/db_functions.hpp"

#include "support/pg_env.hpp"

#include <sys/wait.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {
namespace {

// Wraps the value in single quotes and turns each quote inside into '\'' (close, escaped quote,
// reopen), so that it's becomes 'it'\''s'.
std::string shell_word(const std::string& value) {
  std::string out = "'";
  for (char c : value) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::size_t log_size() {
  // Opening at the end puts the read position there, so tellg() gives the file's size in bytes.
  std::ifstream in(pg_server().log_file, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot read the server log " + pg_server().log_file);
  return static_cast<std::size_t>(in.tellg());
}

}  // namespace

void install_db_functions(const TestDatabase& db, const InstallOptions& options) {
  const PgServer& s = pg_server();
  std::string command =
      options.environment + " PGHOST=" + shell_word(s.host) + " PGPORT=" + std::to_string(s.port) +
      " PGUSER=" + shell_word(s.superuser) + " PGPASSWORD=" + shell_word(s.superpass) + " " +
      shell_word(std::string(PGQ_SOURCE_DIR) + "/db/install") + " " + shell_word(db.name());
  if (!options.role.empty()) command += " " + shell_word(options.role);
  // Stdin comes from /dev/null so the script can never wait for a terminal, and stderr joins the
  // pipe so that the error text reaches the exception.
  command += " </dev/null 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run db/install");
  std::string output;
  char buffer[512];
  while (std::size_t got = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
  // pclose gives a wait status, so a script killed by a signal fails through WIFEXITED as well as
  // through a nonzero exit code.
  const int status = pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("db/install failed: " + output);
}

ServerLog::ServerLog() : offset_(log_size()) {}

void ServerLog::mark() {
  offset_ = log_size();
}

std::string ServerLog::since() const {
  std::ifstream in(pg_server().log_file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset_));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string ServerLog::since_of(int server_pid) const {
  const std::string log = since();
  const std::string tag = "[" + std::to_string(server_pid) + "]";
  std::string own_lines;
  bool own = false;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    // A last line without a newline runs to the final character; the line's span is inclusive and
    // keeps its newline.
    if (end == std::string::npos) end = log.size() - 1;
    const std::string_view line(log.data() + start, end - start + 1);
    // A statement's further lines start with a tab and belong to the line above them.
    if (line[0] != '\t') own = line.find(tag) != std::string_view::npos;
    if (own) own_lines += line;
    start = end + 1;
  }
  return own_lines;
}

}  // namespace testing_support
