/*
 * Registers "dialog.open", which shows GTK's native file chooser for a page call. open_dialog
 * checks the options, builds the modal chooser with its filters, and hands the call and the
 * chooser to a heap OpenDialog. response_cb takes that object back, answers with a path, a list of
 * paths or null, and frees it.
 */
#include "shell/services/dialog_service.hpp"

#include "shell/core/dialog_options.hpp"
#include "shell/gobject_ptr.hpp"

#include <gtk/gtk.h>

#include <exception>
#include <memory>
#include <string>
#include <utility>

namespace shell {

namespace {

// One open dialog and the call it answers; owned by the response callback once shown.
struct OpenDialog {
  ServiceCall call;
  GObjectPtr<GtkFileChooserNative> chooser;
  bool multiple = false;
};

// The returned list owns each string: each GCharPtr frees its string after it is copied, and
// g_slist_free then frees only the links.
nlohmann::json chosen_files(GtkFileChooser* chooser, bool multiple) {
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  nlohmann::json paths = nlohmann::json::array();
  for (GSList* item = files; item; item = item->next) {
    GCharPtr path(static_cast<char*>(item->data));
    paths.push_back(std::string(path.get()));
  }
  g_slist_free(files);
  // With multiple the answer is always a list, possibly empty; otherwise it is the first path, or
  // null when none was chosen.
  if (multiple) return paths;
  if (paths.empty()) return nullptr;
  return paths.front();
}

void response_cb(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<OpenDialog> open(static_cast<OpenDialog*>(data));
  // Every handler connected with this data is disconnected before `open` is freed on return, so a
  // later response of the same dialog cannot reach the freed object.
  g_signal_handlers_disconnect_by_data(dialog, data);
  nlohmann::json answer = nullptr;
  // Cancel, close and any other response answer null.
  if (response == GTK_RESPONSE_ACCEPT)
    answer = chosen_files(GTK_FILE_CHOOSER(dialog), open->multiple);
  open->call.reply->resolve(answer.dump());
}

void add_filters(GtkFileChooser* chooser, const OpenDialogOptions& options) {
  for (const FileFilter& filter : options.filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();  // floating; the chooser sinks it
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const std::string& extension : filter.extensions)
      gtk_file_filter_add_pattern(gtk_filter, extension_pattern(extension).c_str());
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
}

void open_dialog(ServiceCall call, GtkWindow* parent) {
  OpenDialogOptions options;
  try {
    options = read_open_dialog_options(call.args);
  } catch (const std::exception& e) {
    call.reply->reject(e.what());
    return;
  }
  const GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GObjectPtr<GtkFileChooserNative> chooser(
      gtk_file_chooser_native_new(nullptr, parent, action, nullptr, nullptr));
  GtkFileChooser* as_chooser = GTK_FILE_CHOOSER(chooser.get());
  gtk_file_chooser_set_select_multiple(as_chooser, options.multiple);
  add_filters(as_chooser, options);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser.get()), TRUE);

  GtkNativeDialog* native = GTK_NATIVE_DIALOG(chooser.get());
  // From here the OpenDialog owns both the call and this code's reference to the chooser, until
  // response_cb frees them.
  auto* open = new OpenDialog{std::move(call), std::move(chooser), options.multiple};
  g_signal_connect(native, "response", G_CALLBACK(response_cb), open);
  gtk_native_dialog_show(native);
}

}  // namespace

void DialogService::install(ServiceRegistry& registry, const ServiceEnv& env) {
  GtkWindow* parent = env.window;
  registry.add("dialog.open", [parent](ServiceCall call) { open_dialog(std::move(call), parent); });
}

}  // namespace shell
