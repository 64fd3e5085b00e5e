#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <variant>

namespace shell {

// One message of the page bridge: {"cmd": NAME, "args": OBJECT}.
struct PageRequest {
  std::string name;
  nlohmann::json args;  // always an object; {} when the page sent none
};

// How deep the arguments of one message may nest objects and arrays (the args object itself is
// the first level). The commands' arguments need three; the bound keeps every reader of the
// arguments, recursive or not, far from the end of its stack.
inline constexpr int kMaxArgsDepth = 64;

// Reads the JSON text of a posted message. A message of any other shape, or whose arguments nest
// deeper than kMaxArgsDepth, gives the refusal text instead, so a malformed post is answered in
// words rather than dropped.
std::variant<PageRequest, std::string> read_page_request(std::string_view json_text);

}  // namespace shell
