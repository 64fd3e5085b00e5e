/*
 * Checks how args::Reader reads database::ConnectionDetails from the `connectionDetails` argument
 * of `database_connect`. It accepts an object read by field name, ignoring extra keys, or a
 * six-element array in the order name, host, port, database, user, password. Each refusal is
 * compared as the whole text: the fixed kFrame prefix, then the reader's reason. The helpers
 * derive each case from one valid object by changing or removing one or two keys. The last test
 * checks that refusal texts never echo the password.
 */
#include "database/mod/connection_details.hpp"
#include "args/reader.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using nlohmann::json;

// Prefix of every ArgError message in this file; it names the argument key and the command given
// to the Reader.
const char* const kFrame = "invalid args `connectionDetails` for command `database_connect`: ";

// Gives nullopt when the read succeeds, else the error text. Only args::ArgError is caught, so any
// other exception fails the test instead of becoming a refusal.
std::optional<std::string> refusal(const json& value) {
  args::Reader reader(json{{"connectionDetails", value}}, "database_connect");
  try {
    reader.read<database::ConnectionDetails>("connectionDetails");
    return std::nullopt;
  } catch (const args::ArgError& e) {
    return std::string(e.what());
  }
}

json full() {
  return json{{"name", "local"}, {"host", "/run/pg"}, {"database", "ventas"},
              {"port", 5432},    {"user", "ana"},     {"password", "s3cr'et"}};
}

// For example, with("port", 70000) is full() with only its port replaced.
json with(const char* key, json value) {
  json j = full();
  j[key] = std::move(value);
  return j;
}

// The base defaults to full(). Erasing a key the object lacks removes nothing, so the key list
// needs no check.
json without(std::initializer_list<const char*> keys, json base = full()) {
  json j = std::move(base);
  for (const char* k : keys) j.erase(k);
  return j;
}

TEST(ConnectionDetailsKind, ReadsAnObjectIgnoringOtherKeysAndAnArrayInFieldOrder) {
  json extra = full();
  extra["id"] = 7;
  args::Reader reader(json{{"connectionDetails", extra}}, "database_connect");
  const auto d = reader.read<database::ConnectionDetails>("connectionDetails");
  EXPECT_EQ(d.name, "local");
  EXPECT_EQ(d.host, "/run/pg");
  EXPECT_EQ(d.port, 5432);
  EXPECT_EQ(d.database, "ventas");
  EXPECT_EQ(d.user, "ana");
  EXPECT_EQ(d.password, "s3cr'et");

  // Array elements are matched by position, so port is third. 65535 is the largest value a u16
  // holds and is accepted.
  args::Reader from_array(
      json{{"connectionDetails", json::array({"n", "h", 65535, "db", "u", ""})}},
      "database_connect");
  const auto a = from_array.read<database::ConnectionDetails>("connectionDetails");
  EXPECT_EQ(a.name, "n");
  EXPECT_EQ(a.host, "h");
  EXPECT_EQ(a.port, 65535);
  EXPECT_EQ(a.database, "db");
  EXPECT_EQ(a.user, "u");
  EXPECT_EQ(a.password, "");
}

struct RefusalCase {
  const char* what;
  json value;
  const char* reason;
};

// Missing fields are reported in field order: with user and password both gone, user is named;
// with name and port gone, name is. When database has the wrong kind and user is missing, the type
// error is expected. Arrays shorter than six name the expected length; longer ones give a
// different reason.
TEST(ConnectionDetailsKind, RefusesWithTheReadersReasons) {
  const RefusalCase cases[] = {
      {"port too large", with("port", 70000), "invalid value: integer `70000`, expected u16"},
      {"negative port", with("port", -1), "invalid value: integer `-1`, expected u16"},
      {"fractional port", with("port", 5432.5),
       "invalid type: floating point `5432.5`, expected u16"},
      {"port as text", with("port", "5432"), "invalid type: string \"5432\", expected u16"},
      {"user and password missing", without({"user", "password"}), "missing field `user`"},
      {"only password missing", without({"password"}), "missing field `password`"},
      {"name missing first", without({"name", "port"}), "missing field `name`"},
      {"text field of another kind", with("host", 5),
       "invalid type: integer `5`, expected a string"},
      {"null text field", with("password", nullptr), "invalid type: null, expected a string"},
      {"wrong kind before a missing field", without({"user"}, with("database", true)),
       "invalid type: boolean `true`, expected a string"},
      {"array of five", json::array({"n", "h", 5432, "db", "u"}),
       "invalid length 5, expected struct ConnectionDetails with 6 elements"},
      {"empty array", json::array(),
       "invalid length 0, expected struct ConnectionDetails with 6 elements"},
      {"array of seven", json::array({"n", "h", 5432, "db", "u", "p", "x"}),
       "invalid length 7, expected fewer elements in array"},
      {"array element of another kind", json::array({"n", 5, 5432, "db", "u", "p"}),
       "invalid type: integer `5`, expected a string"},
      {"array with port out of range", json::array({"n", "h", 65536, "db", "u", "p"}),
       "invalid value: integer `65536`, expected u16"},
      {"a string", "x", "invalid type: string \"x\", expected struct ConnectionDetails"},
      {"null", nullptr, "invalid type: null, expected struct ConnectionDetails"},
      {"a number", 3, "invalid type: integer `3`, expected struct ConnectionDetails"},
  };
  // SCOPED_TRACE labels any failing expectation with the case's name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(refusal(c.value), std::string(kFrame) + c.reason);
  }
}

// Each value keeps full()'s password "s3cr'et" while failing on another field, so a message that
// dumped the whole input would contain it.
TEST(ConnectionDetailsKind, RefusalsNeverCarryThePassword) {
  for (const json& value : {with("port", 70000), with("host", 5), without({"user"})}) {
    const auto text = refusal(value);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->find("s3cr'et"), std::string::npos) << *text;
  }
}

}  // namespace
