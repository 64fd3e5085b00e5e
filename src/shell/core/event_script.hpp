#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell {

// The script that delivers one event to a page as a DOM CustomEvent named "shell:" + event on
// window, with the payload as its detail. Returns nothing when the payload is not JSON: the
// payload is written into script text, so only a value that parses may go in.
std::optional<std::string> event_dispatch_script(std::string_view event,
                                                 std::string_view payload_json);

}  // namespace shell
