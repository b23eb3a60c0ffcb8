#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "sharded_map.hpp"

namespace selvary::server {

// Accounts of tokens found in the database, by the token's digest. A token
// is never changed once stored, but one removed from the database is
// refused again once its entry has been kept `keptFor`.
class KnownTokens {
 public:
  explicit KnownTokens(std::chrono::steady_clock::duration keptFor = std::chrono::seconds(60)) : keptFor_(keptFor) {}

  std::optional<std::int64_t> accountOf(const std::string& digest) {
    const auto now = std::chrono::steady_clock::now();
    return entries_.find(digest, [&](const Entry& entry) {
      return entry.until > now ? std::optional<std::int64_t>(entry.accountId) : std::nullopt;
    });
  }
  void remember(const std::string& digest, std::int64_t accountId) {
    entries_.put(digest, Entry{accountId, std::chrono::steady_clock::now() + keptFor_});
  }

 private:
  struct Entry {
    std::int64_t accountId;
    std::chrono::steady_clock::time_point until;
  };
  std::chrono::steady_clock::duration keptFor_;
  ShardedMap<std::string, Entry> entries_;
};

}  // namespace selvary::server
