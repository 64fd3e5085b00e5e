#pragma once

#include <stdexcept>

namespace runtime {

// A command's own failure: its text rejects the page's call as it stands.
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace runtime
