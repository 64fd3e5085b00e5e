#pragma once

#include "context/app_context.hpp"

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

 private:
  // Owned by GTK's toplevel list until it is destroyed; the application quits with it.
  GtkWindow* window_;
  const context::WindowSettings& settings_;
};

}  // namespace shell
