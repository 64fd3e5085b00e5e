#pragma once

#include "shell/service.hpp"

namespace shell {

// The file-system service's whole-text-file operations. Paths are relative to the per-user data
// directory and pass the grant's path scope before anything is opened; the file work itself
// runs on GIO's threads, so the UI thread never waits on the disk. Files are read and written
// as core/data_file.hpp says: whole, never through a hard link, written by an atomic rename.
class FsService final : public Service {
 public:
  void install(ServiceRegistry& registry, const ServiceEnv& env) override;
};

}  // namespace shell
