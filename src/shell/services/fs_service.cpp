#include "shell/services/fs_service.hpp"

#include "args/reader.hpp"
#include "context/app_context.hpp"
#include "shell/gobject_ptr.hpp"

#include <gio/gio.h>

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace shell {

namespace {

// One file operation in flight: the call it answers, the path as the page wrote it (for the
// texts) and the file it works on. Owned by the GIO callback once started.
struct FileTask {
  ServiceCall call;
  std::string requested;
  GObjectPtr<GFile> file;
};

struct Admitted {
  std::string requested;
  std::filesystem::path path;
};

std::optional<Admitted> admit(ServiceCall& call, const args::Reader& reader,
                              const ServiceEnv& env) {
  Admitted out{reader.read<std::string>("path"), {}};
  auto path = env.app.grant.admit_path(env.dirs, std::filesystem::path(out.requested));
  if (!path) {
    call.reply->reject("Ruta no permitida para la aplicación: " + out.requested);
    return std::nullopt;
  }
  out.path = std::move(*path);
  return out;
}

void read_done_cb(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<FileTask> task(static_cast<FileTask*>(data));
  char* raw_contents = nullptr;
  gsize length = 0;
  GError* raw_error = nullptr;
  const gboolean ok = g_file_load_contents_finish(G_FILE(source), result, &raw_contents, &length,
                                                  nullptr, &raw_error);
  GCharPtr contents(raw_contents);
  GErrorPtr error(raw_error);
  if (!ok) {
    task->call.reply->reject("No se pudo leer el archivo " + task->requested + ": " +
                             error->message);
    return;
  }
  if (!g_utf8_validate(contents.get(), static_cast<gssize>(length), nullptr)) {
    task->call.reply->reject("El archivo " + task->requested + " no es texto UTF-8");
    return;
  }
  task->call.reply->resolve(nlohmann::json(std::string(contents.get(), length)).dump());
}

void write_done_cb(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<FileTask> task(static_cast<FileTask*>(data));
  GError* raw_error = nullptr;
  const gboolean ok = g_file_replace_contents_finish(G_FILE(source), result, nullptr, &raw_error);
  GErrorPtr error(raw_error);
  if (!ok) {
    task->call.reply->reject("No se pudo escribir el archivo " + task->requested + ": " +
                             error->message);
    return;
  }
  task->call.reply->resolve("null");
}

std::unique_ptr<FileTask> start_task(ServiceCall& call, Admitted admitted) {
  GObjectPtr<GFile> file(g_file_new_for_path(admitted.path.c_str()));
  return std::make_unique<FileTask>(
      FileTask{std::move(call), std::move(admitted.requested), std::move(file)});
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
  auto task = start_task(call, std::move(*admitted));
  GFile* file = task->file.get();
  g_file_load_contents_async(file, nullptr, read_done_cb, task.release());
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
  auto* owned = new std::string(std::move(contents));
  BytesPtr bytes(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer held) { delete static_cast<std::string*>(held); },
      owned));
  auto task = start_task(call, std::move(*admitted));
  GFile* file = task->file.get();
  // Replace writes a temporary file and renames it, so a failed write leaves the old file. It
  // creates no directory: the data directory exists from start-up on.
  g_file_replace_contents_bytes_async(file, bytes.get(), nullptr, FALSE, G_FILE_CREATE_NONE,
                                      nullptr, write_done_cb, task.release());
}

}  // namespace

void FsService::install(ServiceRegistry& registry, const ServiceEnv& env) {
  registry.add("fs.read_text_file",
               [&env](ServiceCall call) { read_text_file(std::move(call), env); });
  registry.add("fs.write_text_file",
               [&env](ServiceCall call) { write_text_file(std::move(call), env); });
}

}  // namespace shell
