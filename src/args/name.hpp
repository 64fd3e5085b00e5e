#pragma once

#include "args/kinds.hpp"
#include "args/reason.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace args {

// The longest schema, table or column name the server keeps whole: its identifier limit
// (NAMEDATALEN - 1), counted in bytes of UTF-8. The server cuts a longer name short without a
// word, so the longer name would quietly stand for another object, one the user never named.
inline constexpr std::size_t kMaxNameBytes = 63;

// A schema, table or column name: a string of at most kMaxNameBytes bytes.
struct Name {
  std::string text;
};

// A name over the limit. The reader turns it into the call's whole refusal, naming the key,
// rather than into a reason inside the usual frame: it is the one refusal a user can mend.
class NameTooLong : public ReasonError {
 public:
  explicit NameTooLong(std::string name);
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// Whether the server keeps `name` whole.
inline bool name_fits(std::string_view name) {
  return name.size() <= kMaxNameBytes;
}

// Throws NameTooLong when the server would not keep `name` whole.
void check_name_length(std::string_view name);

// The refusal of a name over the limit: "El nombre \"...\" ", `origin` (where the name came from,
// as "de `newTable`"), then why. A very long name is shown by its beginning.
std::string name_too_long_text(std::string_view name, std::string_view origin);

template <>
struct Kind<Name> {
  static Name read(const nlohmann::json& value) {
    Name name{Kind<std::string>::read(value)};
    check_name_length(name.text);
    return name;
  }
};

}  // namespace args
