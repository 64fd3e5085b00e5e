#pragma once

#include <string_view>

// The catalogue statements of the browsing commands, exactly as sent (their layout is part of
// the text the server logs and caches).
namespace database::browsing_statements {

inline constexpr std::string_view schemas =
    "\n"
    "        SELECT schema_name as schema\n"
    "        FROM information_schema.schemata \n"
    "        WHERE schema_name NOT LIKE 'pg_%' \n"
    "        AND schema_name != 'information_schema';\n"
    "    ";

inline constexpr std::string_view tables =
    "\n"
    "        SELECT table_name as table\n"
    "        FROM information_schema.tables \n"
    "        WHERE table_schema = $1\n"
    "        AND table_type = 'BASE TABLE';\n"
    "    ";

inline constexpr std::string_view columns =
    "\n"
    "        SELECT column_name as column\n"
    "        FROM information_schema.columns\n"
    "        WHERE table_schema = $1\n"
    "        AND table_name = $2;\n"
    "\n"
    "    ";

}  // namespace database::browsing_statements
