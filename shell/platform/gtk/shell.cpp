/*
 * Runs the GTK window with its WebKit view and connects the page to the native commands. Page
 * files are served through one custom URI scheme; commands arrive through a second scheme or, as a
 * fallback, as script messages. Both command routes build a ChannelRequest, ask the channel to
 * admit it and pass it on with a responder, which goes through the main loop before it touches
 * WebKit, so an answer may come from a worker thread. One static Shell is the shared state of the
 * callbacks. Its origins must be set before the view is created, and its channel before the main
 * loop runs.
 */
#include "shell.hpp"

#include <webkit2/webkit2.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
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
// Keeps a page that sends many refused messages from growing the list of held replies without end.
constexpr std::size_t kMaxDroppedReplies = 64;

// WebKit callbacks receive this object's address as their data, so it must neither move nor die
// while they are connected. The application and the context are borrowed from the caller of
// run_shell.
struct Shell {
  Application* application = nullptr;
  const ApplicationContext* context = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<ServiceRegistry> built_in;
  std::unique_ptr<CommandChannel> channel;
  std::vector<std::string> own_origins;
  std::string server_origin;  // the game server's, "" when there is none
  std::deque<WebKitScriptMessageReply*> dropped_replies;
};

}  // namespace

void post_to_main(std::function<void()> job) {
  // Always queued, never run on the calling thread, even once the loop has ended.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        // No exception may unwind through the main loop.
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (const std::exception& error) {
          g_warning("main-loop job: %s", error.what());
        }
        // Removes the source after one run, and its destroy function then deletes the heap copy of
        // the job.
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(job)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

namespace {

// Reduces an address to its origin in WebKit's own notation, so that it can be compared with
// own_origins. A null address, or an origin that has no text form, gives an empty string.
std::string origin_of(const char* uri) {
  if (!uri) return {};
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
  gchar* text = webkit_security_origin_to_string(origin);
  std::string result = text ? text : "";
  g_free(text);
  webkit_security_origin_unref(origin);
  return result;
}

// Compares whole origins for equality, not address prefixes, so a host name that merely begins
// like an own one does not match.
bool is_own_page(const Shell& shell, const char* uri) {
  return std::ranges::find(shell.own_origins, origin_of(uri)) != shell.own_origins.end();
}

// The first configured window is the one that gets built, so its label belongs to the shell's
// view; another view gets an empty label. The configuration must hold at least one window, as
// front() is not guarded.
std::string window_label_of(Shell& shell, WebKitWebView* view) {
  return view == shell.view ? shell.context->config.windows.front().label : std::string();
}

// --- page files -------------------------------------------------------------

void answer_page_file(Shell& shell, WebKitURISchemeRequest* request) {
  // The result is either the asset or the reason there is none, and the reason becomes the error
  // of the failed load.
  auto served = shell.context->assets->serve(webkit_uri_scheme_request_get_path(request));
  if (auto* missing = std::get_if<AssetNotFound>(&served)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, missing->text.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto& asset = std::get<ServedAsset>(served);
  // Inline style attributes of the page are let through by their digests alone.
  std::vector<std::string> style_digests;
  // Digests are gathered for a content type of exactly "text/html", but the policy header goes out
  // with each asset found.
  if (asset.content_type == "text/html") {
    std::string_view html(reinterpret_cast<const char*>(asset.body.data()), asset.body.size());
    for (const auto& style : inline_style_values(html)) {
      GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
      g_checksum_update(checksum, reinterpret_cast<const guchar*>(style.data()), static_cast<gssize>(style.size()));
      guint8 digest[32];
      // Holds the buffer size on the way in and the digest's real size on the way out, which is 32
      // bytes for SHA-256.
      gsize length = sizeof digest;
      g_checksum_get_digest(checksum, digest, &length);
      g_checksum_free(checksum);
      gchar* encoded = g_base64_encode(digest, length);
      style_digests.push_back(std::string("'sha256-") + encoded + "'");
      g_free(encoded);
    }
  }
  std::string policy = content_security_policy(shell.server_origin, style_digests);
  // The body moves to the heap so that GBytes can refer to it without a copy. The vector must then
  // stay untouched until the free function deletes it, which happens when the last reference to
  // the bytes is dropped.
  auto* body = new std::vector<std::uint8_t>(std::move(asset.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, asset.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset.content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The response takes over the headers, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request keeps what it still needs to send the answer; these calls give up the local
  // references alone.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// A C++ exception must not pass through WebKit's C frames. Here it becomes a failed load, so the
// page is not left waiting for the file.
void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
  try {
    answer_page_file(*static_cast<Shell*>(data), request);
  } catch (const std::exception& error) {
    GError* failure = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, error.what());
    webkit_uri_scheme_request_finish_error(request, failure);
    g_error_free(failure);
  }
}

// --- request channel --------------------------------------------------------

// Reads no further than just past the bound, so an oversized body is known
// without being held.
Bytes read_body(WebKitURISchemeRequest* request) {
  Bytes body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  std::uint8_t chunk[16384];
  // The size is tested before each read, so the body can end up at most one chunk of 16384 bytes
  // past the bound.
  while (body.size() <= kMaxRequestBody) {
    gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) break;
    body.insert(body.end(), chunk, chunk + n);
  }
  g_object_unref(stream);
  return body;
}

void finish_channel_request(WebKitURISchemeRequest* request, const std::string& origin, const Answer& answer) {
  // Copies the body, so the answer may be destroyed while WebKit is still reading the stream.
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
  // The page and the channel have different schemes, so the page's fetch is cross-origin and could
  // not read the answer without this header. The value is the origin that the channel has already
  // admitted.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  // Success and failure both carry a body, so the status passes on answer.ok.
  if (answer.ok) webkit_uri_scheme_response_set_status(response, 200, "OK");
  else webkit_uri_scheme_response_set_status(response, 400, "Bad Request");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The unsigned char parameter matters: std::tolower is undefined for the negative values a plain
// char can have.
void lower_in_place(std::string& text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
}

// Works in a fixed order: collect the headers, take out key and origin, ask the channel, and then
// read the body and the command. A refused request therefore costs no more than its headers.
void take_channel_request(Shell& shell, WebKitURISchemeRequest* request) {
  ChannelRequest incoming;
  soup_message_headers_foreach(
      webkit_uri_scheme_request_get_http_headers(request),
      [](const char* name, const char* value, gpointer target) {
        // Header names ignore case, so they are stored in lower case for the lookups by lower-case
        // name. When a name repeats, the last value wins.
        std::string lower = name;
        lower_in_place(lower);
        (*static_cast<Headers*>(target))[lower] = value;
      },
      &incoming.headers);
  // Removes the header it reads, so key, origin and content type are not handed on among the
  // request's headers. An absent header gives an empty string.
  auto take = [&](const char* name) {
    auto it = incoming.headers.find(name);
    if (it == incoming.headers.end()) return std::string();
    std::string value = std::move(it->second);
    incoming.headers.erase(it);
    return value;
  };
  incoming.key = take(kKeyHeader);
  incoming.origin = take("origin");
  // A dropped request is left unfinished, its body unread: the page gets no answer at all.
  if (!shell.channel->admits(incoming.key, incoming.origin)) return;

  std::string content_type = take("content-type");
  std::string path = webkit_uri_scheme_request_get_path(request);
  // The leading slash goes first, then the escapes are decoded: "/a%7Cb" becomes "a|b".
  incoming.command = percent_decode(path.starts_with('/') ? path.substr(1) : path);
  incoming.window_label = window_label_of(shell, webkit_uri_scheme_request_get_web_view(request));

  std::string origin = incoming.origin;
  // Holds the request until its answer, which may come long after this function has returned. The
  // posted job gives the reference back, so a responder is to be called once; a second call would
  // release it twice.
  g_object_ref(request);
  Responder respond([request, origin](Answer answer) {
    post_to_main([request, origin, answer = std::move(answer)] {
      finish_channel_request(request, origin, answer);
      g_object_unref(request);
    });
  });
  auto payload = payload_from_body(content_type, read_body(request));
  // An admitted request whose body cannot be used is told why, whereas a refused one gets silence.
  if (auto* error = std::get_if<std::string>(&payload)) return respond(Answer::failure(std::move(*error)));
  incoming.payload = std::move(std::get<Payload>(payload));
  shell.channel->handle(std::move(incoming), respond);
}

void receive_channel_request(WebKitURISchemeRequest* request, gpointer data) {
  try {
    take_channel_request(*static_cast<Shell*>(data), request);
  } catch (const std::exception& error) {
    g_warning("channel request: %s", error.what());
  }
}

// --- message-channel fallback -----------------------------------------------

// A property of a message object; null when absent.
struct Property {
  // Owned, because the JSC getters return a new reference that the destructor drops. Copying is
  // deleted so that it cannot be dropped twice.
  JSCValue* value;
  Property(JSCValue* object, const char* name) : value(jsc_value_object_get_property(object, name)) {}
  Property(JSCValue* array, unsigned index) : value(jsc_value_object_get_property_at_index(array, index)) {}
  ~Property() { if (value) g_object_unref(value); }
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;
  std::optional<std::string> text() const {
    // Other types are not converted: the number 5 gives nothing, not "5".
    if (!value || !jsc_value_is_string(value)) return std::nullopt;
    gchar* raw = jsc_value_to_string(value);
    std::string result = raw ? raw : "";
    g_free(raw);
    return result;
  }
};

// The message's byte list, each a whole number from 0 to 255; the error text otherwise.
std::variant<Bytes, std::string> bytes_of(JSCValue* list) {
  Property length(list, "length");
  double count = length.value && jsc_value_is_number(length.value) ? jsc_value_to_double(length.value) : -1;
  // An absent or non-numeric length has become -1 and is refused here too. The check comes before
  // reserve, so a huge claimed length does not lead to a huge allocation.
  if (count < 0 || count > static_cast<double>(kMaxRequestBody))
    return "request body larger than " + std::to_string(kMaxRequestBody) + " bytes";
  Bytes bytes;
  bytes.reserve(static_cast<std::size_t>(count));
  for (unsigned i = 0; i < static_cast<unsigned>(count); ++i) {
    Property element(list, i);
    auto byte = element.value && jsc_value_is_number(element.value)
                    ? byte_from_number(jsc_value_to_double(element.value)) : std::nullopt;
    // One bad element refuses the whole list, so a command does not see a partly filled body.
    if (!byte) return "unexpected invoke body: bytes must be whole numbers from 0 to 255";
    bytes.push_back(*byte);
  }
  return bytes;
}

// Message counterpart of take_channel_request: admission and handling are the same, but the fields
// come from a script object and the answer goes back as a reply to that message.
void take_channel_message(Shell& shell, JSCValue* message, WebKitScriptMessageReply* reply) {
  if (!jsc_value_is_object(message)) return;
  ChannelRequest incoming;
  incoming.key = Property(message, "key").text().value_or("");
  // Only the application's top frame reaches this handler, so the sender's origin is the view's.
  incoming.origin = origin_of(webkit_web_view_get_uri(shell.view));
  if (!shell.channel->admits(incoming.key, incoming.origin)) {
    // Releasing a reply answers the page with an empty value, so a dropped
    // message keeps its reply; only the oldest of many is let go.
    webkit_script_message_reply_ref(reply);
    shell.dropped_replies.push_back(reply);
    // With the bound at 64, adding a 65th reply releases the first one.
    if (shell.dropped_replies.size() > kMaxDroppedReplies) {
      webkit_script_message_reply_unref(shell.dropped_replies.front());
      shell.dropped_replies.pop_front();
    }
    return;
  }

  incoming.command = Property(message, "command").text().value_or("");
  incoming.window_label = window_label_of(shell, shell.view);
  Property headers(message, "headers");
  if (headers.value && jsc_value_is_object(headers.value)) {
    gchar** names = jsc_value_object_enumerate_properties(headers.value);
    for (gchar** name = names; name && *name; ++name) {
      std::string lower = *name;
      lower_in_place(lower);
      auto header = Property(headers.value, *name).text();
      // The message has its own fields for the key and the kind of payload, so headers with those
      // names are left out, as they are on the scheme route. Values that are not text are skipped.
      if (header && lower != kKeyHeader && lower != "content-type") incoming.headers[lower] = std::move(*header);
    }
    g_strfreev(names);
  }

  JSCContext* js = jsc_value_get_context(message);
  // The reply and the script context must both outlive this call, since the posted job needs the
  // context to build the value and the reply to send it. That job drops both references.
  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  Responder respond([reply, js](Answer answer) {
    post_to_main([reply, js, answer = std::move(answer)] {
      // A message reply has no status or headers, so the outcome and the content type travel in
      // the value beside the body.
      nlohmann::json value = {{"ok", answer.ok}, {"contentType", answer.content_type}, {"body", answer.body}};
      // Under its strict default dump would throw on text that is not valid UTF-8, and the page
      // would get no reply. The replace handler puts U+FFFD there instead.
      std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      JSCValue* result = jsc_value_new_from_json(js, text.c_str());
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
      g_object_unref(js);
      webkit_script_message_reply_unref(reply);
    });
  });

  Property bytes(message, "bytes");
  // An array in "bytes" makes a raw payload and takes precedence; otherwise the arguments are
  // parsed from the text in "json", with an empty string standing in when there is none.
  if (bytes.value && jsc_value_is_array(bytes.value)) {
    auto taken = bytes_of(bytes.value);
    if (auto* error = std::get_if<std::string>(&taken)) return respond(Answer::failure(std::move(*error)));
    incoming.payload = std::move(std::get<Bytes>(taken));
  } else {
    auto args = parse_arguments(Property(message, "json").text().value_or(""));
    if (auto* error = std::get_if<std::string>(&args)) return respond(Answer::failure(std::move(*error)));
    incoming.payload = std::move(std::get<nlohmann::json>(args));
  }
  shell.channel->handle(std::move(incoming), respond);
}

gboolean receive_channel_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                 gpointer data) {
  try {
    take_channel_message(*static_cast<Shell*>(data), message, reply);
  } catch (const std::exception& error) {
    g_warning("channel message: %s", error.what());
  }
  // Marks the signal as handled; the reply itself is sent later through the responder.
  return TRUE;
}

// --- window -----------------------------------------------------------------

// The window shows only the application's own pages: a user's click on a web,
// mail or phone link goes to the system's handler, and every other way out is refused.
// Decides before answering, so that a failure leaves the decision to the caller.
void decide_navigation(Shell& shell, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Responses were filtered out by decide_policy, so the other type seen here is a request for a
  // new window. It does not count as an own page even for an own address, and no second window
  // opens.
  bool own_page = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && is_own_page(shell, uri);
  // Asks for both a followed link and a user's gesture, so a script that navigates while the page
  // loads does not start programs on the desktop.
  bool users_link = uri && webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                    webkit_navigation_action_is_user_gesture(action);
  // The grant's opener scope applies to clicked links as well as to the open_url command; without
  // such a scope no link leaves the window.
  auto scope = shell.context->grant.service_scopes.find("opener");
  bool to_desktop = !own_page && users_link && scope != shell.context->grant.service_scopes.end() &&
                    url_in_scope({&scope->second}, uri);
  if (own_page) {
    webkit_policy_decision_use(decision);
    return;
  }
  webkit_policy_decision_ignore(decision);
  if (to_desktop) open_with_system_handler(uri);
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  // FALSE leaves the handling of responses to WebKit's default.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  try {
    decide_navigation(*static_cast<Shell*>(data), decision, type);
  } catch (const std::exception& error) {
    g_warning("navigation refused: %s", error.what());
    // When deciding fails, the navigation is refused, because WebKit's default would be to let it
    // go ahead.
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// The scripts and the message handler go into the content manager before the view is built on it,
// so they are in place for the first page. The bridge script is added first and the services'
// scripts follow in registration order.
WebKitWebView* create_view(Shell& shell, WebKitWebContext* web_context) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Page patterns carry no port, so each script also checks the exact origin itself.
  std::vector<std::string> patterns;
  for (const auto& origin : shell.own_origins) {
    auto port = origin.rfind(':');
    patterns.push_back((port > origin.find("://") + 2 ? origin.substr(0, port) : origin) + "/*");
  }
  std::vector<const char*> own_pages;
  for (const auto& p : patterns) own_pages.push_back(p.c_str());
  // WebKit expects a list that ends in null. The entries point into the pattern strings, which
  // must stay unchanged as long as add_script is used.
  own_pages.push_back(nullptr);
  auto add_script = [&](const std::string& source, const char* world) {
    std::string guarded = for_own_pages_only(source, shell.own_origins);
    auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    auto time = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
    // Without a world the script shares the page's own script environment; with one, the page's
    // code cannot reach its variables.
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(guarded.c_str(), frames, time, world, own_pages.data(), nullptr)
              : webkit_user_script_new(guarded.c_str(), frames, time, own_pages.data(), nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  };
  add_script(shell.application->init_script, nullptr);
  for (const auto& service : shell.application->services.services())
    if (!service.page_script.empty()) add_script(service.page_script, nullptr);
  // The message channel exists only in an isolated world of the top frame, out of
  // reach of any other frame's scripts.
  add_script(message_relay_script(), kBridgeWorld);
  // Connected before the handler is registered, so no message can arrive while nobody is
  // listening.
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kMessageChannel).c_str(),
                   G_CALLBACK(receive_channel_message), &shell);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageChannel, kBridgeWorld);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
      "enable-page-cache", FALSE,
      "enable-developer-extras", FALSE,
      "enable-back-forward-navigation-gestures", FALSE,
      nullptr);
  // The web context, the content manager and the automation flag can be set at construction alone,
  // so they have to be passed here and cannot be changed later.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "user-content-manager", content, "settings", settings,
                                            "is-controlled-by-automation", shell.application->automation, nullptr));
  // The view holds its own references to the settings and the content manager, so the local ones
  // can go.
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), &shell);
  // Nothing dropped onto the window is loaded.
  gtk_drag_dest_unset(GTK_WIDGET(view));
  return view;
}

void create_window(Shell& shell, WebKitWebContext* web_context) {
  const WindowConfiguration& config = shell.context->config.windows.front();
  shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(shell.window);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(config.width), static_cast<int>(config.height));
  gtk_window_set_resizable(window, config.resizable);
  // The pixbuf refers to the icon bytes without copying them, so the context must outlive the
  // window. Each row is kIconSize * 4 bytes: four per RGBA pixel, with no padding.
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(shell.context->default_window_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                             kIconSize, kIconSize, kIconSize * 4, nullptr, nullptr);
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);

  shell.view = create_view(shell, web_context);
  // The minimum applies to the inner area, which the view fills.
  gtk_widget_set_size_request(GTK_WIDGET(shell.view), static_cast<int>(config.min_width.value_or(-1)),
                              static_cast<int>(config.min_height.value_or(-1)));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell.view));
  // Destroying the window ends gtk_main, and run_shell then ends the process. The connection below
  // sends a page's own close request down the same path.
  g_signal_connect(shell.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect_swapped(shell.view, "close", G_CALLBACK(gtk_widget_destroy), shell.window);

#ifdef SELVARY_DEVELOPMENT_SERVER
  std::string start = shell.context->config.development_server.origin() + "/" + config.url;
#else
  std::string start = std::string(kPageOrigin) + "/" + config.url;
#endif
  // This just starts the load. The callbacks it leads to are served by the main loop, and by the
  // time that runs run_shell has created the channel they use.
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
  // An automation session is given the existing view instead of a new one, so tests drive the
  // window the user would see.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                     return static_cast<Shell*>(d)->view;
                   }),
                   data);
}

WebKitWebContext* create_web_context(Shell& shell) {
  const std::string& identifier = shell.context->config.identifier;
  // Both folders contain the application identifier, which keeps this program's web data apart
  // from that of others.
  std::string data_dir = resolve_base_directory(static_cast<int>(BaseDirectory::AppData), identifier).value() + "/webview";
  std::string cache_dir = resolve_base_directory(static_cast<int>(BaseDirectory::AppCache), identifier).value() + "/webview";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Registering a scheme as secure keeps WebKit from treating its content as insecure, and CORS
  // has to be enabled for the page to send requests across from one scheme to the other.
  for (const char* scheme : {kPageScheme, kChannelScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  // Handlers must be in place before the first load. They get no destroy function because the
  // shell is static and stays alive as long as the process.
  webkit_web_context_register_uri_scheme(web_context, kPageScheme, serve_page_file, &shell, nullptr);
  webkit_web_context_register_uri_scheme(web_context, kChannelScheme, receive_channel_request, &shell, nullptr);

  // Without the command-line switch the context does not allow automation sessions.
  if (shell.application->automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), &shell);
  }
  return web_context;
}

}  // namespace

// Returns only when the display cannot be opened; otherwise it runs until the window is gone and
// ends the process itself. The steps build on each other: the origins before the view, whose
// scripts and patterns use them, the window before the window service, and both registries before
// the channel.
std::string run_shell(Application& application, const ApplicationContext& context) {
  if (!gtk_init_check(nullptr, nullptr)) return "cannot open the display";
  static Shell shell;
  shell.application = &application;
  shell.context = &context;
  shell.own_origins = {kPageOrigin};
  // Stays empty without a server address; answer_page_file hands it to the content security
  // policy.
  if (!application.server_url.empty()) shell.server_origin = server_url_origin(application.server_url);
#ifdef SELVARY_DEVELOPMENT_SERVER
  shell.own_origins.push_back(context.config.development_server.origin());
#endif

  // Runs the services' start-up hooks before there is a page that could call them.
  application.services.initialise_all();
  WebKitWebContext* web_context = create_web_context(shell);
  create_window(shell, web_context);

  // These services sit in a registry of their own. create_view walks application.services alone,
  // so a page script set on one of them would not be injected.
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
  // A worker may still be in a system call; the process ends without waiting for it.
  std::fflush(nullptr);
  // _exit runs no static destructors and no atexit handlers, hence the flush by hand. Whatever
  // else must reach the disk has to be written before this point.
  _exit(0);
}

}  // namespace selvary::shell
