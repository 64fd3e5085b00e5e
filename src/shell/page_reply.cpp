#include "shell/page_reply.hpp"

#include "shell/ui_thread.hpp"

#include <utility>

namespace shell {

PageReply::PageReply(ScriptReplyRef reply, GObjectPtr<JSCContext> context,
                     std::shared_ptr<ViewHandle> view)
    : reply_(std::move(reply)),
      context_(std::move(context)),
      view_(std::move(view)),
      page_(view_->page.load()) {}

PageReply::~PageReply() {
  finish(false, "La operación terminó sin dar respuesta");
}

void PageReply::resolve(std::string json_text) {
  finish(true, std::move(json_text));
}

void PageReply::reject(std::string message) {
  finish(false, std::move(message));
}

void PageReply::finish(bool resolved, std::string text) {
  if (answered_.exchange(true)) return;
  // The WebKit objects move into the posted task, so they are used and released on the UI
  // thread even when this reply dies on a worker.
  post_to_ui([reply = std::move(reply_), context = std::move(context_), view = std::move(view_),
              page = page_, resolved, text = std::move(text)]() {
    // The page that asked is gone: the view was destroyed, or its web process died and the
    // page application started again. Nobody waits for this answer, and the message's reply and
    // script context belong to that page: the application process crashed in JavaScriptCore
    // when an answer was returned through them after the web process had been killed. They are
    // only released, which is what WebKit does with a message that its handler never answers.
    if (!view->view || view->page.load() != page) return;
    if (resolved) {
      // jsc_value_new_string goes through JSStringCreateWithUTF8CString, which decodes every
      // text into a UTF-16 buffer of twice its size before it finds it was all ASCII and copies
      // it once more: on an answer of 50 MB (a million distribution groups) that held the
      // window for half a second. From bytes, an ASCII text is copied once. The bytes are only
      // read during the call.
      const BytesPtr bytes(g_bytes_new_static(text.data(), text.size()));
      GObjectPtr<JSCValue> value(jsc_value_new_string_from_bytes(context.get(), bytes.get()));
      webkit_script_message_reply_return_value(reply.get(), value.get());
    } else {
      webkit_script_message_reply_return_error_message(reply.get(), text.c_str());
    }
  });
}

}  // namespace shell
