#pragma once

#include "support/test_database.hpp"

#include <cstddef>
#include <string>

namespace testing_support {

// How db/install runs: for the role that will use the application (none: only the installing
// superuser), and under these environment settings ("LC_ALL=C", say) besides the server's.
struct InstallOptions {
  std::string role;
  std::string environment;
};

// Installs the database-side schemas of db/ into the test's own database with db/install, as a
// user would, without a terminal; fails the test (throws) when the install fails.
void install_db_functions(const TestDatabase& db, const InstallOptions& options = {});

// The test server's statement log from a point on, to see what exactly reached the server.
class ServerLog {
 public:
  // Everything logged from now on.
  ServerLog();
  // The text logged since this object was made (or since the last mark()).
  std::string since() const;
  // The same, kept to the lines of one server process (with their continuation lines): the
  // cluster serves other suites at the same time, so only these show what a command sent.
  std::string since_of(int server_pid) const;
  void mark();

 private:
  std::size_t offset_ = 0;
};

}  // namespace testing_support
