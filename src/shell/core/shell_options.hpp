#pragma once

#include <string>
#include <vector>

namespace shell {

struct ShellOptions {
  bool automation = false;            // --automation: let WebKitWebDriver drive the window
  std::vector<std::string> gtk_args;  // the program name and every other argument, for GTK
};

ShellOptions read_shell_options(int argc, char** argv);

}  // namespace shell
