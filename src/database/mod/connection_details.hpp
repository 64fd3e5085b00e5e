#pragma once

#include "args/kinds.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace database {

// One connection's settings: a saved connection and the argument of database_connect and
// cancel_query. `name` is a label only. The password is never written into any text.
struct ConnectionDetails {
  std::string name;
  std::string host;  // a value beginning with "/" is the directory of the server's Unix socket
  std::uint16_t port = 0;
  std::string database;
  std::string user;
  std::string password;
};

}  // namespace database

namespace args {

// Reads an object with the six keys (others ignored) or an array of the six values in field
// order, with the JSON reader's usual reasons ("missing field `user`", "invalid length 5,
// expected struct ConnectionDetails with 6 elements", ...).
template <>
struct Kind<database::ConnectionDetails> {
  static database::ConnectionDetails read(const nlohmann::json& value);
};

}  // namespace args
