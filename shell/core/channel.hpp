#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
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

// Bounds on what one request may carry, far above the page's largest call.
inline constexpr std::size_t kMaxRequestBody = 1024 * 1024;
inline constexpr int kMaxArgumentDepth = 32;

// Raw bytes for "application/octet-stream" (compared without regard to case or
// parameters), JSON otherwise; the error text when the body cannot be taken.
std::variant<Payload, std::string> payload_from_body(std::string_view content_type, Bytes body);
// JSON arguments; text that is not JSON gives null, nesting deeper than
// kMaxArgumentDepth gives the error text.
std::variant<nlohmann::json, std::string> parse_arguments(std::string_view text);
// One element of a message's byte list: a whole number from 0 to 255.
std::optional<std::uint8_t> byte_from_number(double value);

// Checks and routes page requests: the key and the page's origin first, then the
// grant for service commands, then the service or the application handler.
class CommandChannel {
 public:
  CommandChannel(std::string key, std::vector<std::string> own_origins, const ResolvedGrant& grant,
                 const ServiceRegistry& registered, const ServiceRegistry& built_in,
                 AppCommandHandler app_handler);

  // Whether a request with this key from this origin is let in at all; checked
  // before anything else of the request is read.
  bool admits(const std::string& key, const std::string& origin) const;
  // False when the request was dropped without an answer.
  bool handle(ChannelRequest request, Responder respond) const;

 private:
  void route(ChannelRequest request, const Responder& respond) const;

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
