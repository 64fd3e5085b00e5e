#pragma once

#include "runtime/call.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/service.hpp"
#include "shell/view_handle.hpp"

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

namespace shell {

// The page bridge: the `ipc` script message handler, answered through its reply. A message names
// either one of the shell's services (checked against the grant first) or a command, which goes
// to the command handler; any other name is refused. Every message is answered exactly once.
class Bridge {
 public:
  using CommandHandler = std::function<bool(runtime::Call&)>;

  Bridge(std::string window_label, std::shared_ptr<ViewHandle> view,
         const context::CapabilityGrant& grant, const ServiceRegistry& services,
         CommandHandler commands);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // The handler lives in the page's main script world, where our page scripts call
  // window.webkit.messageHandlers.ipc.postMessage. Any script of that world can call it, which
  // is why service calls are checked against the grant and the page's address on every call.
  void register_handler(WebKitUserContentManager* manager);
  void unregister_handler();

 private:
  static gboolean message_cb(WebKitUserContentManager* manager, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  void dispatch(JSCValue* value, ScriptReplyRef reply);

  std::string window_label_;
  std::shared_ptr<ViewHandle> view_;
  const context::CapabilityGrant& grant_;
  const ServiceRegistry& services_;
  CommandHandler commands_;
  GObjectPtr<WebKitUserContentManager> manager_;
  gulong handler_id_ = 0;
};

}  // namespace shell
