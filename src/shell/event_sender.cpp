#include "shell/event_sender.hpp"

#include "shell/core/event_script.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/ui_thread.hpp"

#include <utility>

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
  return emit_to(page_shown(), event, std::move(payload_json));
}

std::uint64_t EventSender::page_shown() const {
  return view_->page.load();
}

std::optional<std::string> EventSender::emit_to(std::uint64_t page, std::string_view event,
                                                std::string payload_json) {
  if (event.empty()) return std::string("el nombre del evento está vacío");
  std::optional<std::string> script = event_dispatch_script(event, payload_json);
  if (!script) return "la carga del evento " + std::string(event) + " no es JSON válido";
  if (!view_->open.load()) return std::string("la ventana de la aplicación no está abierta");
  // The page counter moves on the UI thread as the web process dies, before the back end hears
  // of it: a command of the dead page may still be sending, and must not send to the new page.
  if (view_->page.load() != page) return std::string("la página del evento ya no existe");

  // Should the page's web process die before the event gets to the UI thread, the page started
  // in its place never hears it.
  post_to_ui([view = view_, page, script = std::move(*script)]() {
    if (!view->view || view->page.load() != page) return;
    webkit_web_view_evaluate_javascript(view->view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, script_done_cb, nullptr);
  });
  return std::nullopt;
}

}  // namespace shell
