/*
 * Files one password per entry name in the desktop secret store through libsecret's asynchronous
 * calls. Each handler reads its arguments in start, which answers a bad one itself. Otherwise a
 * heap SecretTask, holding the call and the name, goes to libsecret as user data; the matching
 * done callback takes it back, answers the call and frees it. The schema is made in install and
 * shared by the three handlers as a raw pointer, and only the destructor releases it, so the
 * service must outlive every call it has started.
 */
#include "shell/services/secret_service.hpp"

#include "args/reader.hpp"
#include "context/app_context.hpp"
#include "shell/gobject_ptr.hpp"

#include <exception>
#include <memory>
#include <string>
#include <utility>

namespace shell {

namespace {

constexpr const char* kNameAttribute = "name";

// Owned through libsecret's user data between the request and its callback; the name is kept for
// the failure text.
struct SecretTask {
  ServiceCall call;
  std::string name;
};

std::string store_failure(const std::string& name, const GError* error) {
  return "Error del almacén de contraseñas para \"" + name + "\": " + error->message;
}

void lookup_done_cb(GObject*, GAsyncResult* result, gpointer data) {
  // Taking ownership back at once frees the task, and the call it holds, on every return path of
  // the callback.
  std::unique_ptr<SecretTask> task(static_cast<SecretTask*>(data));
  GError* raw = nullptr;
  std::unique_ptr<gchar, decltype(&secret_password_free)> password(
      secret_password_lookup_finish(result, &raw), &secret_password_free);
  GErrorPtr error(raw);
  if (error) return task->call.reply->reject(store_failure(task->name, error.get()));
  // No error and no password means no entry of that name: the page gets JSON null, not a failure.
  nlohmann::json answer = password ? nlohmann::json(std::string(password.get())) : nullptr;
  task->call.reply->resolve(answer.dump());
}

void store_done_cb(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SecretTask> task(static_cast<SecretTask*>(data));
  GError* raw = nullptr;
  secret_password_store_finish(result, &raw);
  GErrorPtr error(raw);
  if (error) return task->call.reply->reject(store_failure(task->name, error.get()));
  task->call.reply->resolve("null");
}

void clear_done_cb(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SecretTask> task(static_cast<SecretTask*>(data));
  GError* raw = nullptr;
  secret_password_clear_finish(result, &raw);  // false without error: nothing was stored
  GErrorPtr error(raw);
  if (error) return task->call.reply->reject(store_failure(task->name, error.get()));
  task->call.reply->resolve("null");
}

// Reads the arguments; on a bad one the call is answered here and nothing is returned.
template <typename Read>
std::unique_ptr<SecretTask> start(ServiceCall& call, Read&& read_more) {
  try {
    args::Reader reader(call.args, call.name);
    std::string name = reader.read<std::string>(kNameAttribute);
    // libsecret takes names and passwords as C strings: "x\0y" would be filed, found and
    // cleared as "x", over the entry of that name.
    refuse_nul(name, "El nombre de la entrada");
    // Runs inside the try, so a bad extra argument is answered the same way as a bad name. The
    // name is read first, so it is the one reported when both are bad.
    read_more(reader);
    // The call is moved out only once every read has succeeded, so the catch below still holds a
    // usable call.
    return std::make_unique<SecretTask>(SecretTask{std::move(call), std::move(name)});
  } catch (const std::exception& e) {
    call.reply->reject(e.what());
    return nullptr;
  }
}

}  // namespace

SecretService::~SecretService() {
  if (schema_) secret_schema_unref(schema_);
}

void SecretService::install(ServiceRegistry& registry, const ServiceEnv& env) {
  // Entries are filed under the application's identifier plus ".Password", with the single string
  // attribute "name" as their key.
  const std::string schema_name = env.app.config.identity.identifier + ".Password";
  schema_ = secret_schema_new(schema_name.c_str(), SECRET_SCHEMA_NONE, kNameAttribute,
                              SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  const SecretSchema* schema = schema_;

  registry.add("secrets.get", [schema](ServiceCall call) {
    auto task = start(call, [](const args::Reader&) {});
    if (!task) return;
    // Copied before the release: the order in which call arguments are evaluated is unspecified,
    // so reading task->name in the same call as task.release() could go through the emptied
    // pointer.
    const std::string name = task->name;
    secret_password_lookup(schema, nullptr, lookup_done_cb, task.release(), kNameAttribute,
                           name.c_str(), nullptr);
  });
  registry.add("secrets.set", [schema](ServiceCall call) {
    std::string password;
    auto task = start(call, [&password](const args::Reader& reader) {
      password = reader.read<std::string>("password");
      refuse_nul(password, "La contraseña");
    });
    if (!task) return;
    const std::string name = task->name;
    // The label carries the entry name after a fixed prefix.
    const std::string label = "pgQuenaraML: " + name;
    secret_password_store(schema, SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(),
                          nullptr, store_done_cb, task.release(), kNameAttribute, name.c_str(),
                          nullptr);
  });
  registry.add("secrets.delete", [schema](ServiceCall call) {
    auto task = start(call, [](const args::Reader&) {});
    if (!task) return;
    const std::string name = task->name;
    secret_password_clear(schema, nullptr, clear_done_cb, task.release(), kNameAttribute,
                          name.c_str(), nullptr);
  });
}

}  // namespace shell
