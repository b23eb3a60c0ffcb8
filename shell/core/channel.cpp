#include "channel.hpp"

#include <algorithm>

#include "paths.hpp"

namespace selvary::shell {

namespace {

// Compares without stopping at the first difference.
bool same_key(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

CommandChannel::CommandChannel(std::string key, std::vector<std::string> own_origins,
                               const ResolvedGrant& grant, const ServiceRegistry& registered,
                               const ServiceRegistry& built_in, AppCommandHandler app_handler)
    : key_(std::move(key)),
      own_origins_(std::move(own_origins)),
      grant_(grant),
      registered_(registered),
      built_in_(built_in),
      app_handler_(std::move(app_handler)) {}

bool CommandChannel::handle(ChannelRequest request, Responder respond) const {
  if (!same_key(request.key, key_)) return false;
  if (std::find(own_origins_.begin(), own_origins_.end(), request.origin) == own_origins_.end())
    return false;

  Invocation invocation{request.command, std::move(request.payload), std::move(request.headers), respond};
  const std::string& name = invocation.command;
  if (name.starts_with("plugin:")) {
    auto bar = name.find('|');
    std::string service_name = name.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
    std::string command_name = bar == std::string::npos ? "" : name.substr(bar + 1);
    auto checked = check_command(grant_, {name, request.window_label, request.webview_label, OriginKind::Local});
    if (auto* refusal = std::get_if<CommandRefusal>(&checked)) {
      respond(Answer::failure(refusal->text));
      return true;
    }
    const Service* service = registered_.find(service_name);
    if (!service) service = built_in_.find(service_name);
    if (service) {
      if (auto it = service->commands.find(command_name); it != service->commands.end()) {
        ServiceCall call{invocation, scopes_for(grant_, std::get<std::vector<const GrantEntry*>>(checked), service_name)};
        it->second(call);
        return true;
      }
    }
  } else if (app_handler_ && app_handler_(invocation)) {
    return true;
  }
  respond(Answer::failure("Command " + name + " not found"));
  return true;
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
    const auto* args = std::get_if<nlohmann::json>(&call.invocation.payload);
    if (!args || !args->is_object() || !args->contains("directory") ||
        !(*args)["directory"].is_number_integer()) {
      call.invocation.respond(Answer::failure(
          "invalid args `directory` for command `resolve_directory`: command resolve_directory missing required key directory"));
      return;
    }
    auto path = resolve_base_directory((*args)["directory"].get<int>(), identifier);
    call.invocation.respond(path ? Answer::success(*path) : Answer::failure("unknown path"));
  };
  return service;
}

}  // namespace selvary::shell
