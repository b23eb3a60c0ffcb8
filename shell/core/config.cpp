#include "config.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace selvary::shell {

namespace {

int parse_number(const std::string& text, const std::string& whole) {
  if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), ::isdigit) ||
      (text.size() > 1 && text[0] == '0'))
    throw std::invalid_argument("invalid version `" + whole + "`");
  return std::stoi(text);
}

}  // namespace

SemanticVersion parse_version(const std::string& text) {
  auto first = text.find('.');
  auto second = first == std::string::npos ? first : text.find('.', first + 1);
  if (second == std::string::npos) throw std::invalid_argument("invalid version `" + text + "`");
  return {parse_number(text.substr(0, first), text),
          parse_number(text.substr(first + 1, second - first - 1), text),
          parse_number(text.substr(second + 1), text)};
}

ServerAddress parse_server_address(const std::string& text) {
  const std::string prefix = "http://";
  auto fail = [&] { return std::invalid_argument("invalid development server address `" + text + "`"); };
  if (!text.starts_with(prefix)) throw fail();
  std::string rest = text.substr(prefix.size());
  auto slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  ServerAddress address;
  address.scheme = "http";
  address.path = slash == std::string::npos ? "/" : rest.substr(slash);
  auto colon = authority.rfind(':');
  if (colon == std::string::npos || colon == 0) throw fail();
  address.host = authority.substr(0, colon);
  std::string port = authority.substr(colon + 1);
  if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit)) throw fail();
  address.port = std::stoi(port);
  if (address.port == 0 || address.port > 65535) throw fail();
  return address;
}

// A dark red checker with a light rim and one white pip, on transparency.
std::vector<std::uint8_t> draw_icon(int size) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 4, 0);
  const double centre = size / 2.0, radius = size * 0.47;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double dx = x + 0.5 - centre, dy = y + 0.5 - centre;
      double d = std::sqrt(dx * dx + dy * dy);
      double coverage = std::clamp(radius - d + 0.5, 0.0, 1.0);
      if (coverage <= 0) continue;
      std::uint8_t r = 150, g = 28, b = 32;
      if (d > radius * 0.78) r = 232, g = 196, b = 140;           // rim
      else if (d < radius * 0.22) r = 250, g = 246, b = 236;      // pip
      else if (d > radius * 0.70) r = 110, g = 18, b = 22;        // groove
      auto* p = &pixels[(static_cast<std::size_t>(y) * size + x) * 4];
      p[0] = r, p[1] = g, p[2] = b, p[3] = static_cast<std::uint8_t>(std::lround(coverage * 255));
    }
  }
  return pixels;
}

ApplicationContext build_app_context(const AssetTable& assets) {
  ApplicationContext context;
  auto& config = context.config;
  config.application_name = "Selvary";
  config.version = "0.1.0";
  config.identifier = "com.quintor.app";
  WindowConfiguration window;
  window.title = "Сельвары";
  window.width = 570.0;
  window.height = 660.0;
  window.min_width = 460.0;
  window.min_height = 580.0;
  config.windows.push_back(window);
  config.development_server = parse_server_address("http://localhost:1420/");
  config.front_end_folder = "../frontend/dist";
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.ico"};

  context.package.name = config.application_name;
  context.package.version = parse_version(config.version);
  context.package.authors = {"you"};
  context.package.description = "Сельвары: настольная игра для двоих";
  context.package.package_name = "quintor";

  context.grant = build_resolved_grant();
  context.assets = &assets;
  auto icon = draw_icon(kIconSize);
  std::copy(icon.begin(), icon.end(), context.default_window_icon.begin());
  return context;
}

ApplicationContext build_context_shim(const AssetTable& assets) { return build_app_context(assets); }

}  // namespace selvary::shell
