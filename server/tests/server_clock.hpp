#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace selvary::server::testing {

// The clock of every server started while this lives: it stands still at
// the time the test sets, to the second, so that times can be stated
// exactly. libfaketime reads the time from a file on every call.
class ServerClock {
 public:
  ServerClock(const std::filesystem::path& folder, std::int64_t startMillis);
  ~ServerClock();
  ServerClock(const ServerClock&) = delete;
  ServerClock& operator=(const ServerClock&) = delete;

  std::int64_t now() const { return now_; }
  void set(std::int64_t millis);  // whole seconds
  void advance(std::int64_t millis) { set(now_ + millis); }

 private:
  std::filesystem::path file_;
  std::int64_t now_ = 0;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace selvary::server::testing
