#pragma once

#include "database/mod/connection_details.hpp"
#include "support/pg_env.hpp"

#include <filesystem>
#include <string>

namespace testing_support {

// A PostgreSQL server of one test's own, made by scripts/test-postgres, for a test that stops or
// restarts its server: the run's shared server must stay up for every other test. Removed with
// everything in it when the object goes.
class OwnServer {
 public:
  OwnServer();
  OwnServer(const OwnServer&) = delete;
  OwnServer& operator=(const OwnServer&) = delete;
  ~OwnServer();

  // A fast restart on the same port: every session ends, then new ones are accepted.
  void restart();
  // Stops the server for good; nothing listens on its port afterwards.
  void stop();

  // A record for its "postgres" database, as the superuser over TCP.
  database::ConnectionDetails details() const;

 private:
  void script(const std::string& verb) const;

  std::filesystem::path dir_;
  std::filesystem::path env_file_;
  PgServer settings_;
  bool running_ = false;
};

}  // namespace testing_support
