/*
 * Checks a page's service call against the grant in three steps (operation, then window, then page
 * address) and returns the first refusal as text naming what was refused.
 */
#include "shell/core/service_admission.hpp"

#include "shell/core/app_uri.hpp"

namespace shell {

std::optional<std::string> refuse_service_call(const context::CapabilityGrant& grant,
                                               std::string_view operation,
                                               const CallOrigin& origin) {
  if (!grant.grants(operation))
    return "La operación " + std::string(operation) +
           " no está permitida por los permisos de la aplicación";
  if (!grant.admits_window(origin.window_label))
    return "La ventana " + std::string(origin.window_label) +
           " no tiene permiso para la operación " + std::string(operation);
  // The grant receives only whether the address is an application page, never the address itself.
  if (!grant.admits_page(origin.window_label, is_app_uri(origin.page_uri)))
    return "La página " + std::string(origin.page_uri) +
           " no es una página de la aplicación y no puede usar la operación " +
           std::string(operation);
  return std::nullopt;
}

}  // namespace shell
