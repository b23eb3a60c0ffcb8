/*
 * Takes a page's request from raw body to answer. payload_from_body and parse_arguments turn the
 * body into bytes or bounded JSON; CommandChannel::handle then admits the request by key and
 * origin, and route finds the code that runs it. A "plugin:" command must pass the grant before
 * its service is looked up, while other names go straight to the application handler. Answers
 * travel through the request's responder, also when a command throws. The two make functions build
 * services whose commands keep their own copies of the context's texts.
 */
#include "channel.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "paths.hpp"

namespace selvary::shell {

namespace {

// Compares without stopping at the first difference.
bool same_key(const std::string& a, const std::string& b) {
  // Different lengths end the comparison at once, which also keeps b[i] in range below.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Cuts parameters and outer blanks and lowers the case: " Application/JSON ; charset=utf-8" gives
// "application/json".
std::string media_type(std::string_view content_type) {
  std::string type(content_type.substr(0, content_type.find(';')));
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  type.erase(type.begin(), std::find_if_not(type.begin(), type.end(), blank));
  type.erase(std::find_if_not(type.rbegin(), type.rend(), blank).base(), type.end());
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  return type;
}

std::string too_large() { return "request body larger than " + std::to_string(kMaxRequestBody) + " bytes"; }

}  // namespace

std::variant<Payload, std::string> payload_from_body(std::string_view content_type, Bytes body) {
  if (body.size() > kMaxRequestBody) return too_large();
  if (media_type(content_type) == "application/octet-stream") return Payload(std::move(body));
  // The text is a view into body, which lives until the return, so the bytes are not copied for
  // parsing.
  auto parsed = parse_arguments(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  if (auto* error = std::get_if<std::string>(&parsed)) return std::move(*error);
  return Payload(std::move(std::get<nlohmann::json>(parsed)));
}

std::variant<nlohmann::json, std::string> parse_arguments(std::string_view text) {
  if (text.size() > kMaxRequestBody) return too_large();
  bool too_deep = false;
  // The parser keeps its own stack; skipping what lies too deep keeps memory bounded.
  auto json = nlohmann::json::parse(
      text.begin(), text.end(),
      [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        // The outermost object or array reports depth 0, so 32 nested levels pass and the 33rd, at
        // depth 32, sets the flag.
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= kMaxArgumentDepth)
          too_deep = true;
        return !too_deep;
      },
      false);
  // Tested before is_discarded, since refusing a value in the callback can also leave a discarded
  // result, which would otherwise pass as null.
  if (too_deep) return "arguments nested deeper than " + std::to_string(kMaxArgumentDepth) + " levels";
  if (json.is_discarded()) return nlohmann::json();
  return json;
}

std::optional<std::uint8_t> byte_from_number(double value) {
  // Written as a negated range so that NaN, which fails every comparison, is refused before the
  // cast. 254.5 fails the floor test.
  if (!(value >= 0 && value <= 255) || std::floor(value) != value) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

// The grant and both registries are held by reference and must outlive the channel; the key,
// origins and handler are its own.
CommandChannel::CommandChannel(std::string key, std::vector<std::string> own_origins,
                               const ResolvedGrant& grant, const ServiceRegistry& registered,
                               const ServiceRegistry& built_in, AppCommandHandler app_handler)
    : key_(std::move(key)),
      own_origins_(std::move(own_origins)),
      grant_(grant),
      registered_(registered),
      built_in_(built_in),
      app_handler_(std::move(app_handler)) {}

bool CommandChannel::admits(const std::string& key, const std::string& origin) const {
  return same_key(key, key_) && std::find(own_origins_.begin(), own_origins_.end(), origin) != own_origins_.end();
}

bool CommandChannel::handle(ChannelRequest request, Responder respond) const {
  // A request that is not admitted gets no answer at all, only the false result.
  if (!admits(request.key, request.origin)) return false;
  try {
    // route borrows the responder, so it is still here to report an exception.
    route(std::move(request), respond);
  } catch (const std::exception& error) {
    respond(Answer::failure(std::string("command failed: ") + error.what()));
  }
  return true;
}

void CommandChannel::route(ChannelRequest request, const Responder& respond) const {

  Invocation invocation{request.command, std::move(request.payload), std::move(request.headers), respond};
  const std::string& name = invocation.command;
  if (name.starts_with("plugin:")) {
    auto bar = name.find('|');
    // "plugin:" is 7 characters long. In "plugin:path|resolve_directory" the bar is at 11, so the
    // 4 characters from 7 give "path" and the rest after the bar is the command. Without a bar the
    // command name is empty.
    std::string service_name = name.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
    std::string command_name = bar == std::string::npos ? "" : name.substr(bar + 1);
    auto checked = check_command(grant_, {name, request.window_label, request.webview_label, OriginKind::Local});
    if (auto* refusal = std::get_if<CommandRefusal>(&checked)) {
      respond(Answer::failure(refusal->text));
      return;
    }
    const Service* service = registered_.find(service_name);
    // A registered service hides a built-in one of the same name completely: a command it lacks is
    // not looked for in the built-in one.
    if (!service) service = built_in_.find(service_name);
    if (service) {
      if (auto it = service->commands.find(command_name); it != service->commands.end()) {
        // The call and its invocation live on this stack frame, so a command that answers later
        // must copy what it needs from them.
        ServiceCall call{invocation, scopes_for(grant_, std::get<std::vector<const GrantEntry*>>(checked), service_name)};
        it->second(call);
        return;
      }
    }
  } else if (app_handler_ && app_handler_(invocation)) {
    return;
  }
  respond(Answer::failure("Command " + name + " not found"));
}

Service make_app_service(const ApplicationContext& context) {
  Service service;
  service.name = "app";
  auto answer_with = [](std::string text) {
    return [text](ServiceCall& call) { call.invocation.respond(Answer::success(text)); };
  };
  service.commands["name"] = answer_with(context.package.name);
  service.commands["version"] = answer_with(context.config.version);
  service.commands["identifier"] = answer_with(context.config.identifier);
  return service;
}

Service make_path_service(const ApplicationContext& context) {
  Service service;
  service.name = "path";
  service.commands["resolve_directory"] = [identifier = context.config.identifier](ServiceCall& call) {
    // Null when the payload is raw bytes, which then gets the same error as a missing key. A
    // number with a fraction part, even 1.0, is refused too.
    const auto* args = std::get_if<nlohmann::json>(&call.invocation.payload);
    if (!args || !args->is_object() || !args->contains("directory") ||
        !(*args)["directory"].is_number_integer()) {
      call.invocation.respond(Answer::failure(
          "invalid args `directory` for command `resolve_directory`: command resolve_directory missing required key directory"));
      return;
    }
    // Read whole, so a large number is no directory rather than a wrapped one.
    auto path = resolve_base_directory((*args)["directory"].get<std::int64_t>(), identifier);
    call.invocation.respond(path ? Answer::success(*path) : Answer::failure("unknown path"));
  };
  return service;
}

}  // namespace selvary::shell
