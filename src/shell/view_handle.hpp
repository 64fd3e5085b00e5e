#pragma once

#include <webkit2/webkit2.h>

#include <atomic>

namespace shell {

// What code posted from a worker looks at before it touches the web view. `view` is read and
// written on the UI thread only and is cleared when the view is destroyed; `open` may be read
// from any thread, so emitters can refuse at once once the window has gone.
struct ViewHandle {
  WebKitWebView* view = nullptr;
  std::atomic<bool> open{false};
};

}  // namespace shell
