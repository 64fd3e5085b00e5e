#include "lib/lib.hpp"

#include <cstdlib>

int main(int argc, char** argv) {
  // The pages draw forms, tables and 2D charts, which WebKit paints as well on the processor.
  // Painting them through GL kept a GL rasteriser's caches in the web process (a software one
  // on machines without a graphics card), about 45 MiB of its memory. WebKit reads this switch
  // in the processes it starts; a value the user set is kept. (Turning compositing off as well
  // saved more, but left WebKit unable to snapshot the view, which WebDriver needs.)
  setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  return lib::run(argc, argv);
}
