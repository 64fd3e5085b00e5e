/*
 * Serves the app scheme to WebKit from the asset table. register_on installs request_cb with this
 * object as user data and marks the scheme secure and CORS-enabled. Each request then reaches
 * handle, which checks the address against the app origin, looks the path up through
 * context::serve and answers with the file's bytes in a memory stream, status 200 and the served
 * content type. A refused address or a missing file finishes the request with an error instead, so
 * each path of handle finishes the request once.
 */
#include "shell/app_scheme.hpp"

#include "shell/core/app_uri.hpp"
#include "shell/gobject_ptr.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace shell {

namespace {

GQuark scheme_error_quark() {
  return g_quark_from_static_string("pgq-app-scheme-error");
}

void refuse(WebKitURISchemeRequest* request, const std::string& text) {
  // Error code 1 is the only code raised in this domain.
  GErrorPtr error(g_error_new_literal(scheme_error_quark(), 1, text.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// The decompressed bytes belong to this one answer; the stream frees them when WebKit is done.
GObjectPtr<GInputStream> stream_of(std::vector<std::uint8_t> bytes) {
  // The vector is moved to the heap so its buffer stays put, and the free function deletes it when
  // the last reference to the GBytes goes.
  auto* owned = new std::vector<std::uint8_t>(std::move(bytes));
  BytesPtr wrapped(g_bytes_new_with_free_func(
      owned->data(), owned->size(),
      [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, owned));
  return GObjectPtr<GInputStream>(g_memory_input_stream_new_from_bytes(wrapped.get()));
}

}  // namespace

void AppScheme::register_on(WebKitWebContext* context) {
  // No destroy notify is passed, so WebKit never frees this object.
  webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), request_cb, this,
                                         nullptr);
  // Module scripts and fetches between our own pages need a secure, CORS-capable origin.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kAppScheme).c_str());
}

void AppScheme::request_cb(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<const AppScheme*>(self)->handle(request);
}

void AppScheme::handle(WebKitURISchemeRequest* request) const {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_app_uri(uri)) {
    refuse(request, std::string("Solo se sirven direcciones de ") + std::string(kAppOrigin) +
                        "/: " + (uri ? uri : ""));
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A null path is looked up as the empty string.
  std::optional<context::ServedFile> file = context::serve(assets_, path ? path : "");
  if (!file) {
    refuse(request, std::string("Archivo no encontrado en la aplicación: ") + (path ? path : ""));
    return;
  }

  // The size is read here because the next line moves the bytes into the stream.
  const auto size = static_cast<gint64>(file->bytes.size());
  GObjectPtr<GInputStream> stream = stream_of(std::move(file->bytes));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), file->content_type.c_str());
  // WebKit takes the type from the headers for some loads and from the response for others.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", file->content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace shell
