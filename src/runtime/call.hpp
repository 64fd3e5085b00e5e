#pragma once

#include "runtime/reply.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace runtime {

// One page call for the back end's commands, as the shell hands it over: the command's name, its
// arguments and the resolver that answers it.
struct Call {
  std::string name;
  nlohmann::json args;  // always an object; {} for a command without arguments
  std::unique_ptr<Reply> reply;
};

}  // namespace runtime
