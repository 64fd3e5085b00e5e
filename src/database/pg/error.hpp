#pragma once

#include <stdexcept>
#include <string>

namespace pg {

// A failure of the client or the server, carrying libpq's own text (trailing newline removed) and,
// when the server reported it, its SQLSTATE. Commands put the text into their answers unchanged.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, std::string sqlstate = {})
      : std::runtime_error(message), sqlstate_(std::move(sqlstate)) {}

  // Five characters for a server error ("57014" for a cancelled statement), empty otherwise.
  const std::string& sqlstate() const { return sqlstate_; }

 private:
  std::string sqlstate_;
};

// The connect deadline passed before the connection came up.
class TimeoutError : public Error {
 public:
  using Error::Error;
};

// A column of a fetched row could not be read as asked: missing, NULL, or of another type.
class DecodeError : public Error {
 public:
  using Error::Error;
};

}  // namespace pg
