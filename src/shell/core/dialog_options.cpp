/*
 * Turns the page's JSON options for the file-open dialog into an OpenDialogOptions, or throws
 * std::invalid_argument prefixed "Opciones del diálogo no válidas: " when a known key has the
 * wrong shape. The two flags go through read_flag and each filter through read_filter;
 * extension_pattern later makes each extension a glob.
 */
#include "shell/core/dialog_options.hpp"

#include <stdexcept>

namespace shell {

namespace {

[[noreturn]] void refuse(const std::string& what) {
  throw std::invalid_argument("Opciones del diálogo no válidas: " + what);
}

bool read_flag(const nlohmann::json& options, const char* key) {
  auto it = options.find(key);
  // A missing or null flag counts as false, so {} and {"multiple": null} read the same.
  if (it == options.end() || it->is_null()) return false;
  if (!it->is_boolean()) refuse(std::string("\"") + key + "\" debe ser true o false");
  return it->get<bool>();
}

FileFilter read_filter(const nlohmann::json& filter) {
  if (!filter.is_object()) refuse("cada filtro debe ser un objeto {name, extensions}");
  auto name = filter.find("name");
  auto extensions = filter.find("extensions");
  if (name == filter.end() || !name->is_string()) refuse("un filtro no tiene \"name\" de texto");
  if (extensions == filter.end() || !extensions->is_array())
    refuse("el filtro \"" + name->get<std::string>() + "\" no tiene una lista \"extensions\"");
  FileFilter out{name->get<std::string>(), {}};
  for (const auto& ext : *extensions) {
    // An empty extension is refused too; it would have become the glob "*.".
    if (!ext.is_string() || ext.get<std::string>().empty())
      refuse("el filtro \"" + out.name + "\" tiene una extensión que no es un texto");
    out.extensions.push_back(ext.get<std::string>());
  }
  return out;
}

}  // namespace

OpenDialogOptions read_open_dialog_options(const nlohmann::json& options) {
  OpenDialogOptions out;
  // Null options give the defaults: no filters, one file, files rather than folders.
  if (options.is_null()) return out;
  if (!options.is_object()) refuse("se esperaba un objeto");
  out.multiple = read_flag(options, "multiple");
  out.directory = read_flag(options, "directory");
  auto filters = options.find("filters");
  if (filters != options.end() && !filters->is_null()) {
    if (!filters->is_array()) refuse("\"filters\" debe ser una lista");
    for (const auto& filter : *filters) out.filters.push_back(read_filter(filter));
  }
  return out;
}

std::string extension_pattern(const std::string& extension) {
  if (extension == "*") return "*";
  // "csv" becomes "*.csv"; only the exact text "*" is left as it is.
  return "*." + extension;
}

}  // namespace shell
