#pragma once

#include "support/command_runner.hpp"
#include "support/db_functions.hpp"
#include "support/test_database.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// A database of its own with the db/ schemas installed, and the real commands connected to it
// through database_connect, with the progress texts recorded.
class KmeansTest : public ::testing::Test {
 public:
  // The page's usual settings for a run ("nClusters") or an estimate ("maxClusters").
  static nlohmann::json settings(const std::string& clusters_key, std::int32_t clusters);

 protected:
  void SetUp() override;

  Answer load(const std::string& table, const std::string& schema = "public");
  Answer run(std::int32_t clusters);
  Answer elbow(std::int32_t max_clusters);
  Answer silhouette(std::int32_t max_clusters);
  Answer results(std::int32_t page);

  // Three well separated groups of twelve rows in two features, plus a text column, as
  // public.puntos (or the given quoted name).
  void make_groups(const std::string& quoted_name = "public.puntos");

  // (name, statement text, parameter types) of every statement prepared on the commands' own
  // connection. Only while no command runs.
  struct Prepared {
    std::string name, statement, types;
  };
  std::vector<Prepared> prepared_statements();

  // Whether the lock is free: a command that needs it answers at once.
  bool lock_is_free();

  TestDatabase db;
  CommandRunner app;
  std::int32_t pid = 0;  // the server process of the commands' connection
};

}  // namespace testing_support
