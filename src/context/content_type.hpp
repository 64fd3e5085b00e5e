#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace context {

// The content type of an answer: recognised from the bytes for images, icons and fonts; else from
// the extension of the requested path; else "text/html".
std::string content_type_for(std::span<const std::uint8_t> bytes, std::string_view requested_key);

}  // namespace context
