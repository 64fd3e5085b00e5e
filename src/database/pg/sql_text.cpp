#include "database/pg/sql_text.hpp"

namespace pg {
namespace {

std::string enclose(std::string_view text, char quote) {
  std::string out;
  out.reserve(text.size() + 2);
  out += quote;
  for (char c : text) {
    if (c == quote) out += quote;
    out += c;
  }
  out += quote;
  return out;
}

}  // namespace

std::string quote_identifier(std::string_view name) {
  return enclose(name, '"');
}

std::string quote_literal(std::string_view value) {
  return enclose(value, '\'');
}

}  // namespace pg
