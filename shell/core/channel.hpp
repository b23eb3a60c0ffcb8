#pragma once

#include <functional>
#include <string>
#include <vector>

#include "acl.hpp"
#include "config.hpp"
#include "registry.hpp"

namespace selvary::shell {

// One request as it arrives from a page, before anything is checked.
struct ChannelRequest {
  std::string command;
  std::string key;
  std::string origin;  // the sending page's origin, empty when unknown
  std::string window_label;
  std::string webview_label;
  Payload payload;
  Headers headers;
};

using AppCommandHandler = std::function<bool(Invocation&)>;

// Checks and routes page requests: the key and the page's origin first, then the
// grant for service commands, then the service or the application handler.
class CommandChannel {
 public:
  CommandChannel(std::string key, std::vector<std::string> own_origins, const ResolvedGrant& grant,
                 const ServiceRegistry& registered, const ServiceRegistry& built_in,
                 AppCommandHandler app_handler);

  // False when the request was dropped without an answer.
  bool handle(ChannelRequest request, Responder respond) const;

 private:
  std::string key_;
  std::vector<std::string> own_origins_;
  const ResolvedGrant& grant_;
  const ServiceRegistry& registered_;
  const ServiceRegistry& built_in_;
  AppCommandHandler app_handler_;
};

// The built-in services that need no display: "app" and "path".
Service make_app_service(const ApplicationContext& context);
Service make_path_service(const ApplicationContext& context);

}  // namespace selvary::shell
