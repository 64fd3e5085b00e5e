#include "shell/bridge.hpp"

#include "shell/core/page_request.hpp"
#include "shell/core/service_admission.hpp"
#include "shell/page_reply.hpp"

#include <utility>
#include <variant>

namespace shell {

namespace {
constexpr const char* kHandlerName = "ipc";
}

Bridge::Bridge(std::string window_label, std::shared_ptr<ViewHandle> view,
               const context::CapabilityGrant& grant, const ServiceRegistry& services,
               CommandHandler commands)
    : window_label_(std::move(window_label)),
      view_(std::move(view)),
      grant_(grant),
      services_(services),
      commands_(std::move(commands)) {}

Bridge::~Bridge() {
  unregister_handler();
}

void Bridge::register_handler(WebKitUserContentManager* manager) {
  manager_ = ref_object(manager);
  handler_id_ = g_signal_connect(manager, "script-message-with-reply-received::ipc",
                                 G_CALLBACK(message_cb), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName,
                                                                         nullptr);
}

void Bridge::unregister_handler() {
  if (!manager_) return;
  webkit_user_content_manager_unregister_script_message_handler(manager_.get(), kHandlerName);
  g_signal_handler_disconnect(manager_.get(), handler_id_);
  handler_id_ = 0;
  manager_.reset();
}

// The reply outlives this callback, so we keep a reference to it.
gboolean Bridge::message_cb(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<Bridge*>(self)->dispatch(value,
                                       ScriptReplyRef(webkit_script_message_reply_ref(reply)));
  return TRUE;  // answered later, exactly once, on the UI thread
}

void Bridge::dispatch(JSCValue* value, ScriptReplyRef reply) {
  auto answer = std::make_unique<PageReply>(std::move(reply),
                                            ref_object(jsc_value_get_context(value)), view_);

  // Our pages post the message as its JSON text: WebKit drops, without an answer, a posted value
  // that it cannot clone (a function, a nesting deeper than its own limit), while a string always
  // arrives. An object posted by any other script of the page is written as JSON here.
  GCharPtr json(jsc_value_is_string(value) ? jsc_value_to_string(value)
                                           : jsc_value_to_json(value, 0));
  auto request = read_page_request(json ? std::string_view(json.get()) : std::string_view());
  if (auto* refusal = std::get_if<std::string>(&request)) {
    answer->reject(std::move(*refusal));
    return;
  }
  PageRequest& page = std::get<PageRequest>(request);

  std::string_view operation;
  if (const ServiceHandler* service = services_.find(page.name, &operation)) {
    const char* uri = view_->view ? webkit_web_view_get_uri(view_->view) : nullptr;
    CallOrigin origin{window_label_, uri ? uri : ""};
    if (auto refusal = refuse_service_call(grant_, operation, origin)) {
      answer->reject(std::move(*refusal));
      return;
    }
    (*service)(ServiceCall{std::move(page.name), std::move(page.args), std::move(answer)});
    return;
  }

  runtime::Call call{std::move(page.name), std::move(page.args), std::move(answer)};
  if (!commands_(call)) call.reply->reject("Command " + call.name + " not found");
}

}  // namespace shell
