#pragma once

#include "database/mod/connection_details.hpp"
#include "database/pg/connection.hpp"

#include <string>
#include <string_view>

namespace testing_support {

// A database of its own for one test, created on the fixture's server and dropped (with any
// connection still open to it) when the object goes.
class TestDatabase {
 public:
  TestDatabase();
  // With more of CREATE DATABASE after the name, such as another encoding.
  explicit TestDatabase(std::string_view create_options);
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;
  ~TestDatabase();

  const std::string& name() const { return name_; }

  // Runs SQL as the superuser through plain blocking libpq, independent of the code under test,
  // speaking UTF-8 whatever the database's encoding. Fails the test (throws) on error.
  void exec(std::string_view sql) const;
  // The single value of a one-row, one-column query, as text ("" for NULL).
  std::string scalar(std::string_view sql) const;
  // The same as another role, through a connection of its own; a failure gives the server's error
  // text instead ("ERROR:  permission denied for table cl_data").
  std::string scalar_as(const database::ConnectionDetails& who, std::string_view sql) const;

  // A record for this database over TCP, as the superuser or the plain role.
  database::ConnectionDetails details(bool superuser = true) const;

  // A connection of the pg layer to this database (superuser), for tests of the layer itself.
  pg::Connection connect() const;

 private:
  std::string name_;
};

}  // namespace testing_support
