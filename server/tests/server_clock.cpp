#include "server_clock.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace selvary::server::testing {

ServerClock::ServerClock(const std::filesystem::path& folder, std::int64_t startMillis)
    : file_(folder / "clock") {
  set(startMillis);
  const std::pair<const char*, std::string> settings[] = {
      {"LD_PRELOAD", SELVARY_FAKETIME_LIB},
      {"FAKETIME_TIMESTAMP_FILE", file_.string()},
      {"FAKETIME_NO_CACHE", "1"},
      {"FAKETIME_FMT", "%s"},
      // Time-outs and waits of the server keep running.
      {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
  };
  // The server inherits them when it is started; this process keeps its own clock.
  for (const auto& [name, value] : settings) {
    const char* before = std::getenv(name);
    saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
  }
}

ServerClock::~ServerClock() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

void ServerClock::set(std::int64_t millis) {
  if (millis % 1000 != 0) throw std::invalid_argument("the server clock is set to whole seconds");
  // Written aside and renamed, so that the server never reads half a time.
  const std::filesystem::path next = file_.string() + ".next";
  {
    std::ofstream out(next, std::ios::trunc);
    out << millis / 1000 << '\n';
    if (!out) throw std::runtime_error("cannot write the server clock");
  }
  std::filesystem::rename(next, file_);
  now_ = millis;
}

}  // namespace selvary::server::testing
