#include "shell/event_sender.hpp"

#include "shell/core/event_script.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/ui_thread.hpp"

namespace shell {

namespace {

void script_done_cb(GObject* source, GAsyncResult* result, gpointer) {
  GError* raw = nullptr;
  GObjectPtr<JSCValue> value(
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw));
  GErrorPtr error(raw);
  // A page in the middle of loading drops the event; that is a lost event, not a failure of the
  // command that sent it, which has long been told the event was accepted.
  if (error) g_debug("event not delivered: %s", error->message);
}

}  // namespace

std::optional<std::string> EventSender::emit(std::string_view event, std::string payload_json) {
  if (event.empty()) return std::string("el nombre del evento está vacío");
  std::optional<std::string> script = event_dispatch_script(event, payload_json);
  if (!script) return "la carga del evento " + std::string(event) + " no es JSON válido";
  if (!view_->open.load()) return std::string("la ventana de la aplicación no está abierta");

  // The event is for the page shown now; should its web process die before the event gets to
  // the UI thread, the page started in its place never hears it.
  post_to_ui([view = view_, page = view_->page.load(), script = std::move(*script)]() {
    if (!view->view || view->page.load() != page) return;
    webkit_web_view_evaluate_javascript(view->view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, script_done_cb, nullptr);
  });
  return std::nullopt;
}

}  // namespace shell
