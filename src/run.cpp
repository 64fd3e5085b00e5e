#include "lib.hpp"

#include <cstdio>

namespace lib {

// Placeholder until the desktop shell lands.
int run(int, char**) {
  std::fputs("pgQuenaraML: the desktop shell is not built yet\n", stderr);
  return 101;
}

}  // namespace lib
