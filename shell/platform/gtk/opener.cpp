/*
 * Opens addresses with the desktop's default handler. The page's open_url command first checks the
 * address against the scopes of its call; the entry point used by the window's navigation code
 * launches directly, because that caller has already checked the scope.
 */
#include <gio/gio.h>

#include "acl.hpp"
#include "page_scripts.hpp"
#include "services.hpp"

namespace selvary::shell {

namespace {

// Gives an empty string for a raw byte payload, an absent key or a value that is not text, and
// open_url refuses an empty address.
std::string string_arg(const Invocation& inv, const char* key) {
  const auto* args = std::get_if<nlohmann::json>(&inv.payload);
  if (!args || !args->is_object() || !args->contains(key) || !(*args)[key].is_string()) return {};
  return (*args)[key].get<std::string>();
}

// Owns the error, which is freed after its message has gone into the answer.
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

}  // namespace

void open_with_system_handler(const std::string& uri) { open_with_default_handler(uri, Responder()); }

Service make_opener_service() {
  Service service;
  service.name = "opener";
  service.page_script = opener_page_script();
  service.commands["open_url"] = open_url;
  return service;
}

}  // namespace selvary::shell
