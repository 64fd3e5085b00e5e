#pragma once

#include "context/app_context.hpp"
#include "shell/gobject_ptr.hpp"

#include <gtk/gtk.h>

namespace shell {

// The application's one top-level window, made from its build-time settings.
class MainWindow {
 public:
  MainWindow(GtkApplication* application, const context::WindowSettings& settings,
             const context::WindowIcon& icon);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return window_; }
  void show();
  void close();

  // Takes `content` out of the window and shows `text` there instead, drawn by GTK. The content
  // is kept alive, not destroyed, for as long as this object: others still refer to it.
  void show_instead(GtkWidget* content, const char* text);

 private:
  // Owned by GTK's toplevel list until it is destroyed; the application quits with it.
  GtkWindow* window_;
  const context::WindowSettings& settings_;
  GObjectPtr<GtkWidget> set_aside_;
};

}  // namespace shell
