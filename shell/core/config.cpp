/*
 * Holds the program's fixed settings and the checks on the addresses it uses. build_app_context
 * fills one ApplicationContext from constants, the compiled grant, the drawn icon and a pointer to
 * the caller's assets. Game server addresses take a separate path: effective_server_url picks one
 * and server_url_refusal judges it on the parts that split_url cuts out. The version and
 * development server parsers throw on bad text, whereas a refused game server address becomes an
 * empty string.
 */
#include "config.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <variant>

namespace selvary::shell {

namespace {

int parse_number(const std::string& text, const std::string& whole) {
  // At most nine digits keeps std::stoi inside int, as 999999999 is below 2147483647. "0" passes
  // and "01" does not.
  if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), ::isdigit) ||
      (text.size() > 1 && text[0] == '0'))
    throw std::invalid_argument("invalid version `" + whole + "`");
  return std::stoi(text);
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool all_of_chars(const std::string& text, const char* allowed_punctuation) {
  return std::all_of(text.begin(), text.end(), [&](unsigned char c) {
    // strchr also finds the terminating zero of its string, so a zero byte has to be ruled out
    // first.
    return std::isalnum(c) || (c != 0 && std::strchr(allowed_punctuation, c));
  });
}

// Four decimal parts without leading zeros, the first 127.
bool is_loopback_ipv4(const std::string& host) {
  int parts = 0;
  std::size_t at = 0;
  while (at <= host.size()) {
    std::size_t dot = std::min(host.find('.', at), host.size());
    std::string part = host.substr(at, dot - at);
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), ::isdigit) ||
        (part.size() > 1 && part[0] == '0') || std::stoi(part) > 255)
      return false;
    if (parts == 0 && part != "127") return false;
    ++parts;
    at = dot + 1;
  }
  return parts == 4;
}

struct UrlParts {
  std::string scheme, host, port;
};

// Splits "scheme://host[:port][/...]"; the error names what is wrong.
std::variant<UrlParts, std::string> split_url(const std::string& url) {
  if (url.empty()) return std::string("the address is empty");
  if (!std::all_of(url.begin(), url.end(), [](unsigned char c) {
        return c > 0x20 && c < 0x7F && !std::strchr("\"'\\<>`", c);
      }))
    return std::string("the address holds characters that an address cannot hold");
  auto separator = url.find("://");
  if (separator == std::string::npos) return std::string("the address has no scheme");
  UrlParts parts;
  parts.scheme = lower(url.substr(0, separator));
  std::size_t start = separator + 3;
  // Without a slash, question mark or hash after the scheme, the count is huge and substr takes
  // all that is left.
  std::string authority = url.substr(start, url.find_first_of("/?#", start) - start);
  if (authority.find('@') != std::string::npos) return std::string("the address carries a user name");
  std::size_t port_colon = std::string::npos;
  // An IPv6 host holds colons of its own, so the port colon is sought only right after the
  // bracket: in "[::1]:8080" the bracket closes at 4 and the port colon is at 5. The brackets stay
  // part of the host.
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string::npos || !all_of_chars(authority.substr(1, close - 1), ":."))
      return std::string("the address has a malformed host");
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return std::string("the address has a malformed host");
      port_colon = close + 1;
    }
  } else {
    port_colon = authority.find(':');
  }
  parts.host = lower(authority.substr(0, port_colon));
  if (parts.host.empty()) return std::string("the address has no host");
  if (!parts.host.starts_with('[') && !all_of_chars(parts.host, ".-"))
    return std::string("the address has a malformed host");
  if (port_colon != std::string::npos) {
    std::string port = authority.substr(port_colon + 1);
    // The length test comes first so that std::stoi cannot overflow; five digits reach at most
    // 99999.
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit) ||
        std::stoi(port) == 0 || std::stoi(port) > 65535)
      return std::string("the address has a malformed port");
    // Going through a number drops leading zeros, so "08787" is kept as "8787".
    parts.port = std::to_string(std::stoi(port));
  }
  return parts;
}

}  // namespace

std::string built_in_server_url() { return SELVARY_SERVER_URL; }

std::optional<std::string> server_url_refusal(const std::string& url) {
  auto split = split_url(url);
  if (auto* error = std::get_if<std::string>(&split)) return *error;
  const auto& parts = std::get<UrlParts>(split);
  if (parts.scheme == "https") return std::nullopt;
  if (parts.scheme != "http") return "only https and http addresses are accepted";
  // The host is already in lower case and compared as text, so other spellings of the IPv6
  // loopback than "[::1]" are refused.
  if (parts.host == "localhost" || parts.host == "[::1]" || is_loopback_ipv4(parts.host)) return std::nullopt;
  return "plain http goes only to this computer (127.0.0.0/8, [::1], localhost); use https";
}

std::string server_url_origin(const std::string& url) {
  auto split = split_url(url);
  const auto& parts = std::get<UrlParts>(split);
  return parts.scheme + "://" + parts.host + (parts.port.empty() ? "" : ":" + parts.port);
}

std::string effective_server_url(const char* from_environment) {
  // Only a null pointer selects the built-in address. A variable that is set but empty is kept and
  // then refused as empty, and the built-in address goes through the same check.
  std::string url = from_environment ? from_environment : built_in_server_url();
  if (auto refusal = server_url_refusal(url)) {
    std::fprintf(stderr, "selvary: the game server address `%s` is refused: %s; network play is unreachable\n",
                 url.c_str(), refusal->c_str());
    return "";
  }
  return url;
}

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
  // The last colon is taken, so a bracketed IPv6 host keeps its own. The port is required; a
  // missing path becomes "/".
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
      // Measured from the middle of the pixel, which keeps the picture symmetric.
      double dx = x + 0.5 - centre, dy = y + 0.5 - centre;
      double d = std::sqrt(dx * dx + dy * dy);
      // Fades the edge over one pixel: at d equal to radius the coverage is 0.5, stored as alpha
      // 128. The colours are not multiplied by it.
      double coverage = std::clamp(radius - d + 0.5, 0.0, 1.0);
      if (coverage <= 0) continue;
      std::uint8_t r = 150, g = 28, b = 32;
      // The order of the tests matters, as the groove is what the rim test leaves over. At size 32
      // the radius is 15.04: pip below about 3.3, groove from about 10.5 to 11.7, rim beyond.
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
  // The label stays at its default "main", the window that the grant is compiled for.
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
  // Only the address is stored, so the table must outlive the context.
  context.assets = &assets;
  auto icon = draw_icon(kIconSize);
  // The icon array has room for exactly kIconSize squared times 4 bytes, so the drawing must use
  // that same size.
  std::copy(icon.begin(), icon.end(), context.default_window_icon.begin());
  return context;
}

ApplicationContext build_context_shim(const AssetTable& assets) { return build_app_context(assets); }

}  // namespace selvary::shell
