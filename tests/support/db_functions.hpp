#pragma once

#include "support/test_database.hpp"

#include <cstddef>
#include <string>

namespace testing_support {

// Installs the database-side schemas of db/ into the test's own database with db/install, as a
// user would; fails the test (throws) when the install fails.
void install_db_functions(const TestDatabase& db);

// The test server's statement log from a point on, to see what exactly reached the server.
class ServerLog {
 public:
  // Everything logged from now on.
  ServerLog();
  // The text logged since this object was made (or since the last mark()).
  std::string since() const;
  void mark();

 private:
  std::size_t offset_ = 0;
};

}  // namespace testing_support
