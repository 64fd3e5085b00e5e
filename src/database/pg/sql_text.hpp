#pragma once

#include <string>
#include <string_view>

// The one place that writes names and values into SQL text. Every statement built from a name
// or a value goes through these; no command quotes on its own.
namespace pg {

// A schema, table or column name between double quotes, each double quote doubled.
std::string quote_identifier(std::string_view name);

// A value between single quotes, each single quote doubled.
std::string quote_literal(std::string_view value);

}  // namespace pg
