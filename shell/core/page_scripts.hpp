#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace selvary::shell {

// The global the bridge installs in the application's pages.
inline constexpr const char kBridgeGlobal[] = "__SELVARY_BRIDGE__";
// Scheme of the request channel and the name of its message-channel fallback.
inline constexpr const char kChannelScheme[] = "selvary-ipc";
inline constexpr const char kMessageChannel[] = "selvary";
// The isolated script world of the top frame that alone reaches the message channel,
// and the page events that carry calls into it and replies out of it.
inline constexpr const char kBridgeWorld[] = "selvary-bridge";
inline constexpr const char kCallEvent[] = "selvary-bridge-call";
inline constexpr const char kReplyEvent[] = "selvary-bridge-reply";
// Request header that carries the per-run key.
inline constexpr const char kKeyHeader[] = "selvary-channel-key";

// The page initialisation script: installs the bridge, holding the key and the
// game server's address.
std::string bridge_script(const std::string& os_name, const std::string& key, const std::string& server_url);

// Runs in the isolated world: passes the bridge's calls to the message channel
// and its replies back.
std::string message_relay_script();

// The script wrapped so that it runs only in a page of one of these exact
// origins (page patterns cannot name a port).
std::string for_own_pages_only(const std::string& script, const std::vector<std::string>& own_origins);

// The values of the page's inline style attributes, in order, as written.
std::vector<std::string> inline_style_values(std::string_view html);

// The policy the page is served with: scripts, styles, images and fonts from the
// page's own origin only (the engine's WebAssembly compiled from the page's own
// script; inline style attributes only with the given digests, each
// "'sha256-...'"), connections to the page's own files, the command channel and
// the game server's origin only (none when it is empty), no frames, workers,
// objects or forms.
std::string content_security_policy(const std::string& server_origin,
                                    const std::vector<std::string>& style_digests);

// The opener's page script: sends web, mail and phone links opened in a new
// window (target "_blank", or Ctrl or Shift held) to the system's handler.
std::string opener_page_script();

}  // namespace selvary::shell
