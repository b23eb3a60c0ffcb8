#include "shell.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <memory>

#include "page_scripts.hpp"
#include "paths.hpp"
#include "services.hpp"
#include "text.hpp"

namespace selvary::shell {

namespace {

constexpr const char kPageScheme[] = "selvary";
constexpr const char kPageOrigin[] = "selvary://localhost";
constexpr std::size_t kMaxDroppedReplies = 64;

struct Shell {
  Application* application = nullptr;
  const ApplicationContext* context = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<ServiceRegistry> built_in;
  std::unique_ptr<CommandChannel> channel;
  std::vector<std::string> own_origins;
  std::deque<WebKitScriptMessageReply*> dropped_replies;
};

}  // namespace

void post_to_main(std::function<void()> job) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(job)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

namespace {

std::string origin_of(const char* uri) {
  if (!uri) return {};
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
  gchar* text = webkit_security_origin_to_string(origin);
  std::string result = text ? text : "";
  g_free(text);
  webkit_security_origin_unref(origin);
  return result;
}

std::string window_label_of(Shell& shell, WebKitWebView* view) {
  return view == shell.view ? shell.context->config.windows.front().label : std::string();
}

// --- page files -------------------------------------------------------------

void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  auto served = shell.context->assets->serve(webkit_uri_scheme_request_get_path(request));
  if (auto* missing = std::get_if<AssetNotFound>(&served)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, missing->text.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto& asset = std::get<ServedAsset>(served);
  auto* body = new std::vector<std::uint8_t>(std::move(asset.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, asset.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// --- request channel --------------------------------------------------------

Bytes read_body(WebKitURISchemeRequest* request) {
  Bytes body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  std::uint8_t chunk[16384];
  for (;;) {
    gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) break;
    body.insert(body.end(), chunk, chunk + n);
  }
  g_object_unref(stream);
  return body;
}

Payload payload_from(const std::string& content_type, Bytes body) {
  if (content_type.starts_with("application/octet-stream")) return body;
  auto json = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  return json.is_discarded() ? nlohmann::json() : json;
}

void finish_channel_request(WebKitURISchemeRequest* request, const std::string& origin, const Answer& answer) {
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  if (answer.ok) webkit_uri_scheme_response_set_status(response, 200, "OK");
  else webkit_uri_scheme_response_set_status(response, 400, "Bad Request");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void receive_channel_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  ChannelRequest incoming;
  soup_message_headers_foreach(
      webkit_uri_scheme_request_get_http_headers(request),
      [](const char* name, const char* value, gpointer target) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        (*static_cast<Headers*>(target))[lower] = value;
      },
      &incoming.headers);
  auto take = [&](const char* name) {
    auto it = incoming.headers.find(name);
    if (it == incoming.headers.end()) return std::string();
    std::string value = std::move(it->second);
    incoming.headers.erase(it);
    return value;
  };
  incoming.key = take(kKeyHeader);
  incoming.origin = take("origin");
  std::string content_type = take("content-type");
  std::string path = webkit_uri_scheme_request_get_path(request);
  incoming.command = percent_decode(path.starts_with('/') ? path.substr(1) : path);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  incoming.window_label = window_label_of(shell, view);
  incoming.payload = payload_from(content_type, read_body(request));

  std::string origin = incoming.origin;
  g_object_ref(request);
  Responder respond([request, origin](Answer answer) {
    post_to_main([request, origin, answer = std::move(answer)] {
      finish_channel_request(request, origin, answer);
      g_object_unref(request);
    });
  });
  // A dropped request is left unfinished: the page gets no answer at all.
  if (!shell.channel->handle(std::move(incoming), respond)) g_object_unref(request);
}

// --- message-channel fallback -----------------------------------------------

gboolean receive_channel_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                 gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  gchar* json_text = jsc_value_to_json(message, 0);
  auto json = nlohmann::json::parse(json_text ? json_text : "", nullptr, false);
  g_free(json_text);
  if (!json.is_object()) return TRUE;

  ChannelRequest incoming;
  auto text_field = [&](const char* key) {
    return json.contains(key) && json[key].is_string() ? json[key].get<std::string>() : std::string();
  };
  incoming.command = text_field("command");
  incoming.key = text_field("key");
  // The message carries no frame of its own: it comes from the view's page.
  incoming.origin = origin_of(webkit_web_view_get_uri(shell.view));
  incoming.window_label = window_label_of(shell, shell.view);
  if (json.contains("headers") && json["headers"].is_object())
    for (auto& [name, value] : json["headers"].items())
      if (value.is_string()) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower != kKeyHeader && lower != "content-type") incoming.headers[lower] = value.get<std::string>();
      }
  if (json.contains("bytes") && json["bytes"].is_array()) {
    Bytes bytes;
    for (const auto& b : json["bytes"])
      if (b.is_number_unsigned()) bytes.push_back(static_cast<std::uint8_t>(b.get<unsigned>()));
    incoming.payload = std::move(bytes);
  } else {
    auto args = nlohmann::json::parse(text_field("json"), nullptr, false);
    incoming.payload = args.is_discarded() ? nlohmann::json() : args;
  }

  JSCContext* js = jsc_value_get_context(message);
  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  Responder respond([reply, js](Answer answer) {
    post_to_main([reply, js, answer = std::move(answer)] {
      nlohmann::json value = {{"ok", answer.ok}, {"contentType", answer.content_type}, {"body", answer.body}};
      JSCValue* result = jsc_value_new_from_json(js, value.dump().c_str());
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
      g_object_unref(js);
      webkit_script_message_reply_unref(reply);
    });
  });
  if (!shell.channel->handle(std::move(incoming), respond)) {
    // Releasing a reply answers the page with an empty value, so a dropped
    // message keeps its reply; only the oldest of many is let go.
    g_object_unref(js);
    shell.dropped_replies.push_back(reply);
    if (shell.dropped_replies.size() > kMaxDroppedReplies) {
      webkit_script_message_reply_unref(shell.dropped_replies.front());
      shell.dropped_replies.pop_front();
    }
  }
  return TRUE;
}

// --- window -----------------------------------------------------------------

WebKitWebView* create_view(Shell& shell, WebKitWebContext* web_context) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Page patterns carry no port; the channel still checks the exact origin.
  std::vector<std::string> patterns;
  for (const auto& origin : shell.own_origins) {
    auto port = origin.rfind(':');
    patterns.push_back((port > origin.find("://") + 2 ? origin.substr(0, port) : origin) + "/*");
  }
  std::vector<const char*> own_pages;
  for (const auto& p : patterns) own_pages.push_back(p.c_str());
  own_pages.push_back(nullptr);
  auto add_script = [&](const std::string& source) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_pages.data(), nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  };
  add_script(shell.application->init_script);
  for (const auto& service : shell.application->services.services())
    if (!service.page_script.empty()) add_script(service.page_script);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kMessageChannel).c_str(),
                   G_CALLBACK(receive_channel_message), &shell);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageChannel, nullptr);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
      "enable-page-cache", FALSE,
      "enable-developer-extras", FALSE,
      "enable-back-forward-navigation-gestures", FALSE,
      nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "user-content-manager", content, "settings", settings,
                                            "is-controlled-by-automation", shell.application->automation, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  return view;
}

void create_window(Shell& shell, WebKitWebContext* web_context) {
  const WindowConfiguration& config = shell.context->config.windows.front();
  shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(shell.window);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(config.width), static_cast<int>(config.height));
  gtk_window_set_resizable(window, config.resizable);
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(shell.context->default_window_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                             kIconSize, kIconSize, kIconSize * 4, nullptr, nullptr);
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);

  shell.view = create_view(shell, web_context);
  // The minimum applies to the inner area, which the view fills.
  gtk_widget_set_size_request(GTK_WIDGET(shell.view), static_cast<int>(config.min_width.value_or(-1)),
                              static_cast<int>(config.min_height.value_or(-1)));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell.view));
  g_signal_connect(shell.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect_swapped(shell.view, "close", G_CALLBACK(gtk_widget_destroy), shell.window);

#ifdef SELVARY_DEVELOPMENT_SERVER
  std::string start = shell.context->config.development_server.origin() + "/" + config.url;
#else
  std::string start = std::string(kPageOrigin) + "/" + config.url;
#endif
  webkit_web_view_load_uri(shell.view, start.c_str());
  gtk_widget_show_all(shell.window);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "selvary");
  const auto& v = shell.context->package.version;
  webkit_application_info_set_version(info, v.major, v.minor, v.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                     return static_cast<Shell*>(d)->view;
                   }),
                   data);
}

WebKitWebContext* create_web_context(Shell& shell) {
  const std::string& identifier = shell.context->config.identifier;
  std::string data_dir = resolve_base_directory(static_cast<int>(BaseDirectory::AppData), identifier).value() + "/webview";
  std::string cache_dir = resolve_base_directory(static_cast<int>(BaseDirectory::AppCache), identifier).value() + "/webview";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  for (const char* scheme : {kPageScheme, kChannelScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(web_context, kPageScheme, serve_page_file, &shell, nullptr);
  webkit_web_context_register_uri_scheme(web_context, kChannelScheme, receive_channel_request, &shell, nullptr);

  if (shell.application->automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), &shell);
  }
  return web_context;
}

}  // namespace

std::string run_shell(Application& application, const ApplicationContext& context) {
  if (!gtk_init_check(nullptr, nullptr)) return "cannot open the display";
  static Shell shell;
  shell.application = &application;
  shell.context = &context;
  shell.own_origins = {kPageOrigin};
#ifdef SELVARY_DEVELOPMENT_SERVER
  shell.own_origins.push_back(context.config.development_server.origin());
#endif

  application.services.initialise_all();
  WebKitWebContext* web_context = create_web_context(shell);
  create_window(shell, web_context);

  shell.built_in = std::make_unique<ServiceRegistry>();
  shell.built_in->add(make_app_service(context));
  shell.built_in->add(make_path_service(context));
  shell.built_in->add(make_window_service(GTK_WINDOW(shell.window)));
  shell.built_in->add(make_credentials_service(context.config.identifier));
  shell.channel = std::make_unique<CommandChannel>(application.key, shell.own_origins, context.grant,
                                                   application.services, *shell.built_in,
                                                   application.command_handler);

  gtk_main();
  g_object_unref(web_context);
  std::exit(0);
}

}  // namespace selvary::shell
