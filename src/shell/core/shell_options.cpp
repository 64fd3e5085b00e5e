/*
 * Takes --automation out of the command line and passes every other argument, argv[0] included, on
 * to GTK.
 */
#include "shell/core/shell_options.hpp"

#include <string_view>

namespace shell {

ShellOptions read_shell_options(int argc, char** argv) {
  ShellOptions options;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::string_view(argv[i]) == "--automation")
      options.automation = true;
    else
      options.gtk_args.emplace_back(argv[i]);
  }
  return options;
}

}  // namespace shell
