#pragma once

#include "context/capability_grant.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace shell {

// Where a service call comes from: the label of the window whose page posted it and the address
// of that page at the time of the call.
struct CallOrigin {
  std::string_view window_label;
  std::string_view page_uri;
};

// Decides one page call of a shell service against the grant, before the service runs. Returns
// the refusal text, or nothing when the call is admitted. The operation is checked first, so a
// page learns nothing about which origins would be admitted for an operation nobody may call.
std::optional<std::string> refuse_service_call(const context::CapabilityGrant& grant,
                                               std::string_view operation,
                                               const CallOrigin& origin);

}  // namespace shell
