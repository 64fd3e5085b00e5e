// accessible_tree PID: prints, as one JSON document, the accessibility tree that the process PID
// offers on the session's accessibility bus, as a screen reader reads it: for each object its
// role, its name and whether it is showing, with its children. Prints null while the process has
// not registered with the bus. The end-to-end tests read what the window shows through it where
// no web page can tell them (the window's own widgets).
#include <atspi/atspi.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

// A call that failed (an object gone while it was read) leaves its part of the tree empty.
std::string text_of(gchar* text, GError* error) {
  if (error) g_error_free(error);
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

nlohmann::ordered_json node_of(AtspiAccessible* node, int depth) {
  GError* error = nullptr;
  nlohmann::ordered_json out;
  out["role"] = text_of(atspi_accessible_get_role_name(node, &error), error);
  error = nullptr;
  out["name"] = text_of(atspi_accessible_get_name(node, &error), error);
  AtspiStateSet* states = atspi_accessible_get_state_set(node);
  out["showing"] = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
  if (states) g_object_unref(states);
  out["children"] = nlohmann::ordered_json::array();
  // A web page's tree can be deep; the window's own widgets lie near the top.
  if (depth > 12) return out;
  error = nullptr;
  const gint count = atspi_accessible_get_child_count(node, &error);
  if (error) g_error_free(error);
  for (gint i = 0; i < count; ++i) {
    error = nullptr;
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, &error);
    if (error) g_error_free(error);
    if (!child) continue;
    out["children"].push_back(node_of(child, depth + 1));
    g_object_unref(child);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PID\n", argv[0]);
    return 2;
  }
  const long pid = std::strtol(argv[1], nullptr, 10);
  if (atspi_init() < 0) {
    std::fprintf(stderr, "no accessibility bus\n");
    return 1;
  }
  nlohmann::ordered_json tree = nullptr;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  GError* error = nullptr;
  const gint count = atspi_accessible_get_child_count(desktop, &error);
  if (error) g_error_free(error);
  for (gint i = 0; i < count && tree.is_null(); ++i) {
    error = nullptr;
    AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, i, &error);
    if (error) g_error_free(error);
    if (!application) continue;
    error = nullptr;
    const guint owner = atspi_accessible_get_process_id(application, &error);
    if (error) {
      g_error_free(error);
    } else if (static_cast<long>(owner) == pid) {
      tree = node_of(application, 0);
    }
    g_object_unref(application);
  }
  g_object_unref(desktop);
  std::cout << tree.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
  return 0;
}
