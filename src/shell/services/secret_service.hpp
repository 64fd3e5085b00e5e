#pragma once

#include "shell/service.hpp"

#include <libsecret/secret.h>

namespace shell {

// The secret store for the pages: one password per entry name, filed in the desktop's secret
// service under a schema of our own. Every call uses libsecret's asynchronous API, so a slow or
// locked keyring never holds up the UI thread.
class SecretService final : public Service {
 public:
  SecretService() = default;
  ~SecretService() override;
  SecretService(const SecretService&) = delete;
  SecretService& operator=(const SecretService&) = delete;

  void install(ServiceRegistry& registry, const ServiceEnv& env) override;

 private:
  SecretSchema* schema_ = nullptr;
};

}  // namespace shell
