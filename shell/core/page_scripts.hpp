#pragma once

#include <string>

namespace selvary::shell {

// The global the bridge installs in the application's pages.
inline constexpr const char kBridgeGlobal[] = "__SELVARY_BRIDGE__";
// Scheme of the request channel and the name of its message-channel fallback.
inline constexpr const char kChannelScheme[] = "selvary-ipc";
inline constexpr const char kMessageChannel[] = "selvary";
// Request header that carries the per-run key.
inline constexpr const char kKeyHeader[] = "selvary-channel-key";

// The page initialisation script: installs the bridge, holding the key and the
// game server's address.
std::string bridge_script(const std::string& os_name, const std::string& key, const std::string& server_url);

// The opener's page script: sends web, mail and phone links opened in a new
// window (target "_blank", or Ctrl or Shift held) to the system's handler.
std::string opener_page_script();

}  // namespace selvary::shell
