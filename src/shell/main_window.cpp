/*
 * Builds the top-level GTK window from the application's window settings and icon. The constructor
 * applies every setting that does not need the window mapped. show() then applies maximize,
 * fullscreen and visibility. show_instead swaps the window's content for a text label and keeps
 * the removed content alive through set_aside_.
 */
#include "shell/main_window.hpp"

#include "shell/gobject_ptr.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace shell {

namespace {

void set_icon(GtkWindow* window, const context::WindowIcon& icon) {
  // The buffer must hold exactly width × height pixels of 4 bytes each, e.g. 32 × 32 × 4 = 4096
  // bytes; otherwise the window has no icon. A zero width is checked on its own because 0 × height
  // × 4 is 0, which an empty buffer would match.
  if (icon.rgba.size() != std::size_t{icon.width} * icon.height * 4 || icon.width == 0) return;
  // The pixels lie in the executable for the whole run, so the pixbuf refers to them in place.
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(
      icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
      static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr));
  gtk_window_set_icon(window, pixbuf.get());
}

}  // namespace

MainWindow::MainWindow(GtkApplication* application, const context::WindowSettings& settings,
                       const context::WindowIcon& icon)
    : window_(GTK_WINDOW(gtk_application_window_new(application))), settings_(settings) {
  gtk_window_set_title(window_, settings.title.c_str());
  gtk_window_set_default_size(window_, settings.size.width, settings.size.height);
  gtk_window_set_resizable(window_, settings.resizable);
  gtk_window_set_decorated(window_, settings.decorations);
  gtk_window_set_deletable(window_, settings.closable);
  gtk_window_set_accept_focus(window_, settings.focus);
  gtk_window_set_skip_taskbar_hint(window_, settings.skip_taskbar);
  gtk_window_set_keep_above(window_, settings.always_on_top);
  gtk_window_set_keep_below(window_, settings.always_on_bottom);
  // No position is set: the window manager places the window.
  if (settings.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);

  // Min and max size go into one geometry call, and GTK reads only the fields whose hints are set,
  // so an absent bound stays unconstrained.
  GdkGeometry geometry{};
  int hints = 0;
  if (settings.min_size) {
    geometry.min_width = settings.min_size->width;
    geometry.min_height = settings.min_size->height;
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (settings.max_size) {
    geometry.max_width = settings.max_size->width;
    geometry.max_height = settings.max_size->height;
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(window_, nullptr, &geometry, GdkWindowHints(hints));
  set_icon(window_, icon);
}

void MainWindow::show() {
  if (settings_.maximized) gtk_window_maximize(window_);
  if (settings_.fullscreen) gtk_window_fullscreen(window_);
  if (settings_.visible) gtk_widget_show_all(GTK_WIDGET(window_));
}

void MainWindow::close() {
  gtk_widget_destroy(GTK_WIDGET(window_));
}

void MainWindow::show_instead(GtkWidget* content, const char* text) {
  // The reference is taken before the remove, which drops the container's reference; without it
  // the widget could be finalized while others still point at it.
  set_aside_ = ref_object(content);
  gtk_container_remove(GTK_CONTAINER(window_), content);
  GtkWidget* label = gtk_label_new(text);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_widget_set_margin_start(label, 24);
  gtk_widget_set_margin_end(label, 24);
  gtk_container_add(GTK_CONTAINER(window_), label);
  gtk_widget_show(label);
}

}  // namespace shell
