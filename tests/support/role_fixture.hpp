#pragma once

#include "support/command_runner.hpp"
#include "support/tree_fixture.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// A login role of the test server besides the superuser and the plain role, made for one test
// and dropped with what it owns in that test's database.
class ScratchRole {
 public:
  explicit ScratchRole(const TestDatabase& db);
  ScratchRole(const ScratchRole&) = delete;
  ScratchRole& operator=(const ScratchRole&) = delete;
  ~ScratchRole();

  const std::string& name() const { return name_; }
  database::ConnectionDetails details() const;

 private:
  const TestDatabase& db_;
  std::string name_;
  std::string password_;
};

// The tree fixture's database, used by roles that db/install names.
class RoleTest : public TreeTest {
 protected:
  // The calls of a user's session on the clustering and classification pages, in the order the
  // pages send them: the whole k-means path on `kmeans_table`, then both tree algorithms with
  // every test option and the prediction, on public.iris (class `clase`) and public.weather.
  static std::vector<std::pair<std::string, nlohmann::json>> mining_session(
      const std::string& kmeans_table = "iris");

  // Runs mining_session through a connection of its own as `who`, expecting every call to
  // succeed, and gives the answers in comparable form.
  std::vector<std::string> session_as(const database::ConnectionDetails& who,
                                      const std::string& kmeans_table = "iris");
};

}  // namespace testing_support
