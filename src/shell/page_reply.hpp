#pragma once

#include "runtime/reply.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/view_handle.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace shell {

// The resolver of one `ipc` message. resolve/reject may be called from any thread; the answer is
// carried to the UI thread, where it is sent only if the view still exists and still shows the
// page that asked. The first answer wins; a reply destroyed unanswered rejects its call, so no
// page promise is left pending.
class PageReply final : public runtime::Reply {
 public:
  // Made on the UI thread as the message arrives, for the page shown then.
  PageReply(ScriptReplyRef reply, GObjectPtr<JSCContext> context, std::shared_ptr<ViewHandle> view);
  ~PageReply() override;

  void resolve(std::string json_text) override;
  void reject(std::string message) override;

 private:
  void finish(bool resolved, std::string text);

  std::atomic<bool> answered_{false};
  ScriptReplyRef reply_;
  GObjectPtr<JSCContext> context_;
  std::shared_ptr<ViewHandle> view_;
  std::uint64_t page_;
};

}  // namespace shell
