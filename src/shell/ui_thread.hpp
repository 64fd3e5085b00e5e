#pragma once

#include <glib.h>

#include <type_traits>
#include <utility>

namespace shell {

// Runs `fn` on the UI thread: at once when called there, otherwise from the main context's loop.
// Workers never call GTK or WebKit themselves; they hand their work over through this. The
// callable may own move-only state (a reply, a GObject reference); it is destroyed on the UI
// thread once it has run.
template <typename Fn>
void post_to_ui(Fn&& fn) {
  using Held = std::decay_t<Fn>;
  auto* held = new Held(std::forward<Fn>(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Held*>(data))();
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<Held*>(data); });
}

}  // namespace shell
