/*
 * The extern symbols mark the start and one-past-end of each embedded blob. Each accessor wraps
 * one pair in a span over the bytes where they lie, with no copying or parsing.
 */
#include "context/embedded_config.hpp"

extern "C" {
extern const std::uint8_t pgq_app_config_start[], pgq_app_config_end[];
extern const std::uint8_t pgq_capability_definition_start[], pgq_capability_definition_end[];
extern const std::uint8_t pgq_window_icon_start[], pgq_window_icon_end[];
}

namespace context {

std::span<const std::uint8_t> embedded_app_config() {
  return {pgq_app_config_start, pgq_app_config_end};
}

std::span<const std::uint8_t> embedded_capability_definition() {
  return {pgq_capability_definition_start, pgq_capability_definition_end};
}

std::span<const std::uint8_t> embedded_window_icon() {
  return {pgq_window_icon_start, pgq_window_icon_end};
}

}  // namespace context
