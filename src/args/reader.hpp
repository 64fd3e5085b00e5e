#pragma once

#include "args/kinds.hpp"
#include "args/name.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace args {

// The whole refusal text of one call whose argument could not be read.
class ArgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a command's arguments from the call's JSON object by key. Keys that no argument names
// are ignored. The first failing read throws ArgError, so callers read in table order and only
// the first bad key is ever reported. A name over the server's limit is refused in a text of
// its own (args/name.hpp), under the same key.
class Reader {
 public:
  Reader(nlohmann::json arguments, std::string command)
      : arguments_(std::move(arguments)), command_(std::move(command)) {}

  template <typename T>
  T read(std::string_view key) const {
    const nlohmann::json* value = find(key);
    if (!value) fail(key, "command " + command_ + " missing required key " + std::string(key));
    try {
      return Kind<T>::read(*value);
    } catch (const NameTooLong& too_long) {
      throw ArgError(name_too_long_text(too_long.name(), "de `" + std::string(key) + "`"));
    } catch (const ReasonError& reason) {
      fail(key, reason.what());
    }
  }

  const std::string& command() const { return command_; }

 private:
  const nlohmann::json* find(std::string_view key) const;
  [[noreturn]] void fail(std::string_view key, const std::string& reason) const;

  nlohmann::json arguments_;
  std::string command_;
};

}  // namespace args
