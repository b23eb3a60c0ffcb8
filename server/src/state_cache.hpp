#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "match_rules.hpp"

namespace selvary::server {

// Stored match states already parsed, by match, each kept with the text it
// came from: a poll parses a state only when the stored text has changed,
// so what is stored stays the only truth.
class MatchStateCache {
 public:
  // The state of `text`; a StorageError when it is not of the stored form.
  MatchState parse(std::int64_t matchId, std::string_view text);

 private:
  struct Entry {
    std::string text;
    MatchState state;
  };
  // Shards keep threads that read different matches apart; a full shard
  // starts over, which bounds the memory.
  struct Shard {
    std::mutex lock;
    std::unordered_map<std::int64_t, Entry> entries;
  };
  static constexpr std::size_t SHARDS = 64;
  static constexpr std::size_t SHARD_ENTRIES = 512;
  std::array<Shard, SHARDS> shards_;
};

}  // namespace selvary::server
