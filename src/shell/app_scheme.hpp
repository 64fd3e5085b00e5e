#pragma once

#include "context/asset_table.hpp"

#include <webkit2/webkit2.h>

namespace shell {

// The `app` URI scheme: answers every request of app://localhost/... from the embedded asset
// table by the serving rule, and refuses any other host. Nothing is read from the disk.
class AppScheme {
 public:
  explicit AppScheme(const context::AssetTable& assets) : assets_(assets) {}
  AppScheme(const AppScheme&) = delete;
  AppScheme& operator=(const AppScheme&) = delete;

  // WebKit keeps the handler for the context's lifetime, so this object must outlive it: the
  // shell registers it once, on the context it owns for the whole run.
  void register_on(WebKitWebContext* context);

 private:
  static void request_cb(WebKitURISchemeRequest* request, gpointer self);
  void handle(WebKitURISchemeRequest* request) const;

  const context::AssetTable& assets_;
};

}  // namespace shell
