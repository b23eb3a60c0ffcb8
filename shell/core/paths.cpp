/*
 * Finds the user's and the application's folders on Linux from the XDG variables, the
 * user-dirs.dirs file and the account database. resolve_base_directory maps a number to a path,
 * and the helpers supply its parts, falling back to places below home_directory when a variable is
 * unset. Results are absolute or absent in the variable lookups, and the final path loses its
 * trailing slashes. Nothing is created here or checked for existence.
 */
#include "paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace selvary::shell {

namespace {

std::string strip_trailing_separator(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// A relative or empty value counts as unset, so callers go on to their fallback.
std::optional<std::string> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return std::nullopt;
  return strip_trailing_separator(value);
}

std::string xdg_dir(const char* variable, const char* fallback_below_home) {
  if (auto value = absolute_env(variable)) return *value;
  return home_directory() + "/" + fallback_below_home;
}

// Reads one entry of the user's user-dirs.dirs ("XDG_MUSIC_DIR=\"$HOME/Music\"").
std::optional<std::string> user_dir(const std::string& key) {
  std::ifstream file(xdg_dir("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs");
  std::string line;
  const std::string prefix = "XDG_" + key + "_DIR=\"";
  while (std::getline(file, line)) {
    if (!line.starts_with(prefix) || !line.ends_with('"')) continue;
    // For the key "MUSIC" the prefix has 15 characters; a line of 27 leaves 27 - 15 - 1 = 11,
    // which is "$HOME/Music" without the closing quote.
    std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    if (value.starts_with("$HOME")) value = home_directory() + value.substr(5);
    // An entry of "$HOME/" marks the folder as disabled, so it gives no result. The first line
    // that fits decides; later ones are not read.
    if (value.empty() || value.front() != '/' || value == home_directory() + "/") return std::nullopt;
    return value;
  }
  return std::nullopt;
}

}  // namespace

// HOME wins over the account database, and "/" is the last resort, so callers always get a path to
// build on.
std::string home_directory() {
  if (auto home = absolute_env("HOME")) return *home;
  // The strings of `entry` lie in this buffer, so the folder is copied into the result before the
  // buffer goes.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir)
    return strip_trailing_separator(found->pw_dir);
  return "/";
}

std::optional<std::string> resolve_base_directory(std::int64_t number, const std::string& identifier) {
  // The range is checked on the 64-bit number before it is cast to the enumeration; a number
  // inside the range without a case of its own ends with no result.
  if (number < static_cast<int>(BaseDirectory::Audio) || number > static_cast<int>(BaseDirectory::Template))
    return std::nullopt;
  const std::string data = xdg_dir("XDG_DATA_HOME", ".local/share");
  const std::string config = xdg_dir("XDG_CONFIG_HOME", ".config");
  const std::string cache = xdg_dir("XDG_CACHE_HOME", ".cache");
  std::optional<std::string> result;
  switch (static_cast<BaseDirectory>(number)) {
    case BaseDirectory::Audio: result = user_dir("MUSIC"); break;
    case BaseDirectory::Cache: result = cache; break;
    case BaseDirectory::Config: result = config; break;
    case BaseDirectory::Data:
    case BaseDirectory::LocalData: result = data; break;
    case BaseDirectory::Document: result = user_dir("DOCUMENTS"); break;
    case BaseDirectory::Download: result = user_dir("DOWNLOAD"); break;
    case BaseDirectory::Picture: result = user_dir("PICTURES"); break;
    case BaseDirectory::Public: result = user_dir("PUBLICSHARE"); break;
    case BaseDirectory::Video: result = user_dir("VIDEOS"); break;
    case BaseDirectory::Template: result = user_dir("TEMPLATES"); break;
    case BaseDirectory::Desktop: result = user_dir("DESKTOP").value_or(home_directory() + "/Desktop"); break;
    case BaseDirectory::Resource: {
      std::error_code ec;
      // The link leads to the running executable, so the resource folder is the one that holds it,
      // whatever the working directory.
      auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
      if (!ec) result = exe.parent_path().string();
      break;
    }
    case BaseDirectory::Temp: {
      std::error_code ec;
      auto temp = std::filesystem::temp_directory_path(ec);
      if (!ec) result = temp.string();
      break;
    }
    case BaseDirectory::AppConfig: result = config + "/" + identifier; break;
    case BaseDirectory::AppData:
    case BaseDirectory::AppLocalData: result = data + "/" + identifier; break;
    case BaseDirectory::AppCache: result = cache + "/" + identifier; break;
    case BaseDirectory::AppLog: result = data + "/" + identifier + "/logs"; break;
    case BaseDirectory::Executable:
      result = absolute_env("XDG_BIN_HOME").value_or(home_directory() + "/.local/bin");
      break;
    case BaseDirectory::Font: result = data + "/fonts"; break;
    case BaseDirectory::Home: result = home_directory(); break;
    // There is no fallback here: without an absolute XDG_RUNTIME_DIR the result stays empty.
    case BaseDirectory::Runtime: result = absolute_env("XDG_RUNTIME_DIR"); break;
    default: break;
  }
  if (result) return strip_trailing_separator(*result);
  return std::nullopt;
}

}  // namespace selvary::shell
