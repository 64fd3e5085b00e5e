#include "lib/lib.hpp"

#include "context/app_context.hpp"
#include "shell/application.hpp"
#include "shell/core/shell_options.hpp"
#include "shell/services/dialog_service.hpp"
#include "shell/services/fs_service.hpp"
#include "shell/services/secret_service.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lib {

namespace {

// Where start-up failures are reported from, as the error stream shows them.
constexpr const char* kSourceLocation = "src/lib";
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
constexpr const char* kContextThreadName = "app-context";  // at most 15 characters

[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kSourceLocation, message.c_str());
  std::exit(101);
}

struct ContextBuild {
  std::optional<context::AppContext> context;
};

void* build_context_thread(void* data) {
  auto* build = static_cast<ContextBuild*>(data);
  pthread_setname_np(pthread_self(), kContextThreadName);
  try {
    build->context.emplace(context::build_app_context());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hilo '%s': %s\n", kContextThreadName, e.what());
  } catch (...) {
    std::fprintf(stderr, "hilo '%s': error desconocido\n", kContextThreadName);
  }
  return nullptr;
}

// The generated context is built on a thread of its own with a large stack, and the UI thread
// waits for it: the generated data may need more stack than a default thread offers.
context::AppContext build_context_on_its_thread() {
  ContextBuild build;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int failed = pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread{};
  if (!failed) failed = pthread_create(&thread, &attributes, build_context_thread, &build);
  pthread_attr_destroy(&attributes);
  if (failed)
    stop(std::string("unable to create thread with 8MiB stack: ") + std::strerror(failed));
  pthread_join(thread, nullptr);

  if (!build.context) stop("el contexto de aplicación generado falló durante su creación");
  return std::move(*build.context);
}

}  // namespace

int run(int argc, char** argv) {
  std::vector<std::unique_ptr<shell::Service>> services;
  services.push_back(std::make_unique<shell::DialogService>());
  services.push_back(std::make_unique<shell::FsService>());
  services.push_back(std::make_unique<shell::SecretService>());

  std::optional<std::string> failure;
  {
    SharedState state;
    runtime::WorkerPool pool(runtime::kCommandThreads);
    runtime::WorkerPool beside(runtime::kBesideThreads);
    shell::Application application(
        shell::read_shell_options(argc, argv), std::move(services),
        [&state] { install_connection_state(state); },
        [&state, &pool, &beside](Call& call, runtime::EventSink& events) {
          CommandContext context{state, events, pool, &beside};
          return dispatch_command(call, context);
        },
        [&state, &beside] { page_gone(state, beside); }, build_context_on_its_thread());
    failure = application.run();
    // Commands still running end here, while the shell's event sink they send through is there.
    pool.stop();
    beside.stop();
    pool.join();
    beside.join();
  }
  if (failure) stop("error al ejecutar la aplicación: " + *failure);
  return 0;
}

}  // namespace lib
