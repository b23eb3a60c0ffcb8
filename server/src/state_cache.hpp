#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "match_rules.hpp"
#include "sharded_map.hpp"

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
  ShardedMap<std::int64_t, Entry> entries_;
};

}  // namespace selvary::server
