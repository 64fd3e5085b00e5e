#pragma once

#include <string>

namespace runtime {

// The resolver of one page call. Exactly one of resolve/reject is called, once, from any
// thread; the shell's implementation carries the answer to the UI thread.
class Reply {
 public:
  virtual ~Reply() = default;
  // json_text is the command's value serialised as JSON ("null" for a command without value).
  virtual void resolve(std::string json_text) = 0;
  virtual void reject(std::string message) = 0;
};

}  // namespace runtime
