#pragma once

#include <string_view>

namespace shell {

// Our own scheme and the one host under which the asset table is served.
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://localhost";

// True for an address of our own pages: scheme "app", host "localhost", and a path (or nothing)
// after it. Used both to keep the web view on our pages and to admit service calls.
bool is_app_uri(std::string_view uri);

}  // namespace shell
