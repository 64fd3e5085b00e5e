#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>

namespace shell {

// What code posted from a worker looks at before it touches the web view. `view` is read and
// written on the UI thread only and is cleared when the view is destroyed; `open` may be read
// from any thread, so emitters can refuse at once once the window has gone.
//
// `page` counts the starts of the page application: one more each time its web process dies.
// Answers and events carry the count of the page they were made for, and are dropped when it has
// changed by the time they reach the UI thread: nothing meant for a dead page ever reaches WebKit,
// whichever comes first, the death or the answer.
struct ViewHandle {
  WebKitWebView* view = nullptr;
  std::atomic<bool> open{false};
  std::atomic<std::uint64_t> page{0};
};

}  // namespace shell
