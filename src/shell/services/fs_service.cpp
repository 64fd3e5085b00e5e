#include "shell/services/fs_service.hpp"

#include "args/reader.hpp"
#include "context/app_context.hpp"
#include "shell/core/data_file.hpp"

#include <gio/gio.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace shell {

namespace {

struct Admitted {
  std::string requested;         // as the page wrote it, for the texts
  std::filesystem::path entry;   // the directory entry it names, links not followed
  std::filesystem::path target;  // the same with the links of the existing part resolved
};

std::optional<Admitted> admit(ServiceCall& call, const args::Reader& reader,
                              const ServiceEnv& env) {
  Admitted out{reader.read<std::string>("path"), {}, {}};
  // The file is opened by a C string.
  refuse_nul(out.requested, "La ruta");
  const std::filesystem::path requested(out.requested);
  auto path = env.app.grant.admit_path(env.dirs, requested);
  if (!path) {
    call.reply->reject("Ruta no permitida para la aplicación: " + out.requested);
    return std::nullopt;
  }
  out.entry = requested.is_absolute() ? requested : env.dirs.data / requested;
  out.target = std::move(*path);
  return out;
}

// The disk work of one call runs on a GIO worker thread, so the UI thread never waits on the
// disk; the call's reply may be answered from there.
void run_off_the_ui_thread(std::function<void()> work) {
  GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
  g_task_set_task_data(task, new std::function<void()>(std::move(work)),
                       [](gpointer held) { delete static_cast<std::function<void()>*>(held); });
  g_task_run_in_thread(task, [](GTask*, gpointer, gpointer held, GCancellable*) {
    (*static_cast<std::function<void()>*>(held))();
  });
  g_object_unref(task);
}

void read_text_file(ServiceCall call, const ServiceEnv& env) {
  std::optional<Admitted> admitted;
  try {
    admitted = admit(call, args::Reader(call.args, call.name), env);
  } catch (const std::exception& e) {
    call.reply->reject(e.what());
    return;
  }
  if (!admitted) return;
  auto held = std::make_shared<ServiceCall>(std::move(call));
  run_off_the_ui_thread([held, admitted = std::move(*admitted)] {
    // The grant resolved the links that stay inside the scope; the file they lead to is read.
    auto read = read_data_file(admitted.target);
    if (auto* failure = std::get_if<FileFailure>(&read)) {
      held->reply->reject("No se pudo leer el archivo " + admitted.requested + ": " +
                          failure->cause);
      return;
    }
    const std::string& contents = std::get<std::string>(read);
    if (!g_utf8_validate(contents.data(), static_cast<gssize>(contents.size()), nullptr)) {
      held->reply->reject("El archivo " + admitted.requested + " no es texto UTF-8");
      return;
    }
    held->reply->resolve(nlohmann::json(contents).dump());
  });
}

void write_text_file(ServiceCall call, const ServiceEnv& env) {
  std::optional<Admitted> admitted;
  std::string contents;
  try {
    args::Reader reader(call.args, call.name);
    admitted = admit(call, reader, env);
    if (admitted) contents = reader.read<std::string>("contents");
  } catch (const std::exception& e) {
    call.reply->reject(e.what());
    return;
  }
  if (!admitted) return;
  auto held = std::make_shared<ServiceCall>(std::move(call));
  run_off_the_ui_thread([held, admitted = std::move(*admitted), contents = std::move(contents)] {
    // The entry the page named is written, not what a link there leads to: a link is
    // refused, and the rename replaces the entry itself. No directory is created: the data
    // directory exists from start-up on.
    if (auto failure = write_data_file(admitted.entry, contents)) {
      held->reply->reject("No se pudo escribir el archivo " + admitted.requested + ": " +
                          failure->cause);
      return;
    }
    held->reply->resolve("null");
  });
}

}  // namespace

void FsService::install(ServiceRegistry& registry, const ServiceEnv& env) {
  registry.add("fs.read_text_file",
               [&env](ServiceCall call) { read_text_file(std::move(call), env); });
  registry.add("fs.write_text_file",
               [&env](ServiceCall call) { write_text_file(std::move(call), env); });
}

}  // namespace shell
