// The credential store: one named text entry per call in the user's Secret
// Service keyring. Values are never logged or written anywhere else.
#include <libsecret/secret.h>

#include "services.hpp"

namespace selvary::shell {

namespace {

// Both statics are built on the first call, so the first identifier fixes the schema name for the
// whole process. The name is static as well because the schema stores just the pointer from
// c_str().
const SecretSchema* credential_schema(const std::string& identifier) {
  static const std::string name = identifier + ".Credential";
  static const SecretSchema schema = {
      name.c_str(), SECRET_SCHEMA_NONE, {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Carries the responder through libsecret's untyped data pointer; the callback that receives it
// owns it.
struct Pending {
  Responder respond;
};

// Sets ok to false for a raw byte payload, an absent key or a value that is not text. An empty
// string passes with ok true, so callers must test ok and not the result.
std::string text_arg(const Invocation& inv, const char* key, bool& ok) {
  const auto* args = std::get_if<nlohmann::json>(&inv.payload);
  ok = args && args->is_object() && args->contains(key) && (*args)[key].is_string();
  return ok ? (*args)[key].get<std::string>() : std::string();
}

// Takes ownership of the error and frees it once its message has been copied into the answer.
void fail(const Responder& respond, GError* error) {
  respond(Answer::failure(std::string("credential storage failed: ") + (error ? error->message : "unknown error")));
  if (error) g_error_free(error);
}

// Takes the entry name (and value) or answers the argument failure.
bool read_args(Invocation& inv, const char* command, bool with_value, std::string& name, std::string& value) {
  bool ok = false;
  name = text_arg(inv, "name", ok);
  // Names the argument tested last, so a good name with no value is reported as "value".
  const char* missing = "name";
  if (ok && with_value) {
    value = text_arg(inv, "value", ok);
    missing = "value";
  }
  if (!ok)
    inv.respond(Answer::failure(std::string("invalid args `") + missing + "` for command `" + command +
                                "`: a text `" + missing + "` is required"));
  return ok;
}

}  // namespace

// Builds three commands that start a libsecret call and return without waiting. Each checks its
// arguments, hands a new Pending to the call and answers later from the callback. The lambdas may
// keep the schema pointer because it refers to a static.
Service make_credentials_service(const std::string& identifier) {
  const SecretSchema* schema = credential_schema(identifier);
  Service service;
  service.name = "credentials";
  service.commands["read"] = [schema](ServiceCall& call) {
    std::string name, value;
    if (!read_args(call.invocation, "read", false, name, value)) return;
    secret_password_lookup(
        schema, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          // From here the Pending is freed on each way out, including the early return on failure.
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          GError* error = nullptr;
          gchar* secret = secret_password_lookup_finish(result, &error);
          if (error) return fail(pending->respond, error);
          // No secret and no error means there is no such entry; the page gets null, which differs
          // from a stored empty text.
          pending->respond(secret ? Answer::success(std::string(secret)) : Answer::success(nullptr));
          secret_password_free(secret);
        },
        new Pending{call.invocation.respond}, "name", name.c_str(), nullptr);
  };
  service.commands["write"] = [schema, identifier](ServiceCall& call) {
    std::string name, value;
    if (!read_args(call.invocation, "write", true, name, value)) return;
    // The label is for display in keyring tools. Entries are matched by the name attribute, so
    // writing an existing name replaces its value.
    std::string label = identifier + ": " + name;
    secret_password_store(
        schema, SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          GError* error = nullptr;
          if (!secret_password_store_finish(result, &error)) return fail(pending->respond, error);
          pending->respond(Answer::success(nullptr));
        },
        new Pending{call.invocation.respond}, "name", name.c_str(), nullptr);
  };
  service.commands["delete"] = [schema](ServiceCall& call) {
    std::string name, value;
    if (!read_args(call.invocation, "delete", false, name, value)) return;
    secret_password_clear(
        schema, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          GError* error = nullptr;
          // A missing entry is no failure: afterwards there is none either way.
          secret_password_clear_finish(result, &error);
          // The finish call returns false both on failure and when nothing matched, so the error
          // pointer alone tells the two apart.
          if (error) return fail(pending->respond, error);
          pending->respond(Answer::success(nullptr));
        },
        new Pending{call.invocation.respond}, "name", name.c_str(), nullptr);
  };
  return service;
}

}  // namespace selvary::shell
