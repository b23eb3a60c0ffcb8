#include <gio/gio.h>

#include <filesystem>

#include "acl.hpp"
#include "page_scripts.hpp"
#include "services.hpp"

namespace selvary::shell {

namespace {

std::string string_arg(const Invocation& inv, const char* key) {
  const auto* args = std::get_if<nlohmann::json>(&inv.payload);
  if (!args || !args->is_object() || !args->contains(key) || !(*args)[key].is_string()) return {};
  return (*args)[key].get<std::string>();
}

void answer_launch(const Responder& respond, gboolean launched, GError* error) {
  if (launched) respond(Answer::success(nullptr));
  else respond(Answer::failure(error ? error->message : "failed to open"));
  if (error) g_error_free(error);
}

void open_with_default_handler(const std::string& uri, Responder respond) {
  GError* error = nullptr;
  gboolean launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  answer_launch(respond, launched, error);
}

void open_url(ServiceCall& call) {
  std::string url = string_arg(call.invocation, "url");
  if (url.empty() || !url_in_scope(call.scopes, url)) {
    call.invocation.respond(Answer::failure("Not allowed to open url " + url));
    return;
  }
  open_with_default_handler(url, call.invocation.respond);
}

// Asks the desktop's file manager to show the item; without one, opens its folder.
void reveal_item_in_dir(ServiceCall& call) {
  std::string path = string_arg(call.invocation, "path");
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec)) {
    call.invocation.respond(Answer::failure("failed to reveal item: no such file: " + path));
    return;
  }
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  GFile* parent = g_file_get_parent(file);
  char* parent_uri = parent ? g_file_get_uri(parent) : g_strdup(uri);
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GVariant* reply = bus ? g_dbus_connection_call_sync(
                              bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                              "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""),
                              nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr)
                        : (g_variant_builder_clear(&uris), nullptr);
  if (reply) {
    g_variant_unref(reply);
    call.invocation.respond(Answer::success(nullptr));
  } else {
    open_with_default_handler(parent_uri, call.invocation.respond);
  }
  if (bus) g_object_unref(bus);
  g_free(parent_uri);
  g_free(uri);
  if (parent) g_object_unref(parent);
  g_object_unref(file);
}

}  // namespace

void open_with_system_handler(const std::string& uri) { open_with_default_handler(uri, Responder()); }

Service make_opener_service() {
  Service service;
  service.name = "opener";
  service.page_script = opener_page_script();
  service.commands["open_url"] = open_url;
  service.commands["reveal_item_in_dir"] = reveal_item_in_dir;
  return service;
}

}  // namespace selvary::shell
