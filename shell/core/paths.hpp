#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace selvary::shell {

// Numbers of the path service's base directories, as the page sends them.
enum class BaseDirectory {
  Audio = 1, Cache, Config, Data, LocalData, Document, Download, Picture, Public, Video,
  Resource, Temp, AppConfig, AppData, AppLocalData, AppCache, AppLog, Desktop, Executable,
  Font, Home, Runtime, Template,
};

// The user's home folder: $HOME when it is absolute, else the password database.
std::string home_directory();

// The folder a base-directory number stands for on this system, joined with the
// application identifier for the App* numbers; nothing when it is unknown.
std::optional<std::string> resolve_base_directory(std::int64_t number, const std::string& identifier);

}  // namespace selvary::shell
