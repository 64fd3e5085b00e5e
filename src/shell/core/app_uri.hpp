#pragma once

#include <string>
#include <string_view>

namespace shell {

// Our own scheme and the one host under which the asset table is served.
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://localhost";

// True for an address of our own pages: scheme "app", host "localhost", and a path (or nothing)
// after it. Used both to keep the web view on our pages and to admit service calls.
bool is_app_uri(std::string_view uri);

// The query key by which the page application learns, at its start, that the shell started it
// again because its web process had died.
inline constexpr std::string_view kRestartedKey = "restarted";

// The page application's start address with that key added.
std::string restarted_page_address(std::string_view start_address);

}  // namespace shell
