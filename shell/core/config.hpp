#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "acl.hpp"
#include "assets.hpp"

namespace selvary::shell {

struct WindowConfiguration {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  double width = 800.0;
  double height = 600.0;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool resizable = true;
  bool center = false;
};

struct ServerAddress {
  std::string scheme;
  std::string host;
  int port = 0;
  std::string path;
  std::string origin() const { return scheme + "://" + host + ":" + std::to_string(port); }
};

struct ShellConfiguration {
  std::string application_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfiguration> windows;
  std::string front_end_folder;
  ServerAddress development_server;
  std::vector<std::string> bundle_icons;
};

struct SemanticVersion {
  int major = 0, minor = 0, patch = 0;
};

struct PackageMetadata {
  std::string name;
  SemanticVersion version;
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

constexpr int kIconSize = 32;
using WindowIcon = std::array<std::uint8_t, kIconSize * kIconSize * 4>;

struct ApplicationContext {
  ShellConfiguration config;
  const AssetTable* assets = nullptr;
  WindowIcon default_window_icon{};
  PackageMetadata package;
  ResolvedGrant grant;
};

// Throws std::invalid_argument for a text that is not "major.minor.patch".
SemanticVersion parse_version(const std::string& text);
// Throws std::invalid_argument for anything but "http://host:port/path".
ServerAddress parse_server_address(const std::string& text);

// The game server's address as the build sets it.
std::string built_in_server_url();
// Why a game-server address is refused, or nothing when it is accepted: only
// https, or http to a loopback host (127.0.0.0/8, [::1], localhost).
std::optional<std::string> server_url_refusal(const std::string& url);
// The origin of an accepted address ("http://127.0.0.1:8787").
std::string server_url_origin(const std::string& url);
// The address the page uses: the environment's SELVARY_SERVER_URL when set, else
// the built-in one; a refused address is reported on stderr and becomes "".
std::string effective_server_url(const char* from_environment);

// The picture of the program's icon at any square size, RGBA rows top to bottom.
std::vector<std::uint8_t> draw_icon(int size);

ApplicationContext build_app_context(const AssetTable& assets);
ApplicationContext build_context_shim(const AssetTable& assets);

}  // namespace selvary::shell
