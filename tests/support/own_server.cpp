/*
 * Starts a private server with scripts/test-postgres in a new temporary directory and reads back
 * the settings the script writes to server.env there. restart() and stop() run the same script
 * with other verbs. The destructor stops the server if it still runs and then removes the
 * directory.
 */
#include "support/own_server.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <stdexcept>

namespace testing_support {

OwnServer::OwnServer() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pgq-own-server-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the real directory name.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  dir_ = pattern;
  env_file_ = dir_ / "server.env";
  script("start");
  running_ = true;
  settings_ = read_server_env(env_file_);
}

OwnServer::~OwnServer() {
  try {
    if (running_) stop();
  } catch (...) {
    // A failed clean-up must not hide the test's own result.
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void OwnServer::script(const std::string& verb) const {
  const std::string command = std::string(PGQ_SOURCE_DIR) + "/scripts/test-postgres " + verb +
                              " '" + env_file_.string() + "' >/dev/null";
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error("scripts/test-postgres " + verb + " failed");
}

void OwnServer::restart() {
  script("restart");
}

void OwnServer::stop() {
  // Cleared before the script runs, so a stop that fails is not tried again by the destructor.
  running_ = false;
  script("stop");
}

database::ConnectionDetails OwnServer::details() const {
  return database::ConnectionDetails{"propio",   settings_.host,      settings_.port,
                                     "postgres", settings_.superuser, settings_.superpass};
}

}  // namespace testing_support
