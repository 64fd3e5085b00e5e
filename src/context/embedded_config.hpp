#pragma once

#include <cstdint>
#include <span>

namespace context {

// The files of config/ that the build pulls into the executable unchanged.
std::span<const std::uint8_t> embedded_app_config();             // config/app.json
std::span<const std::uint8_t> embedded_capability_definition();  // config/capabilities/default.json
std::span<const std::uint8_t> embedded_window_icon();            // 32 x 32 RGBA, raw

}  // namespace context
