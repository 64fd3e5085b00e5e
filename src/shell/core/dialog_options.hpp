#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // "csv", or "*" for every file
};

// The options of the dialog service's file-open operation, as the pages send them:
// {filters: [{name, extensions}], multiple: false, directory: false}. Other keys are ignored.
struct OpenDialogOptions {
  std::vector<FileFilter> filters;
  bool multiple = false;
  bool directory = false;
};

// Throws std::invalid_argument with the refusal text when a known key has the wrong shape.
OpenDialogOptions read_open_dialog_options(const nlohmann::json& options);

// The glob that selects the files of one extension ("*" stays "*").
std::string extension_pattern(const std::string& extension);

}  // namespace shell
