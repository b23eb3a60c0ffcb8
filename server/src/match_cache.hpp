#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "match_rules.hpp"
#include "sharded_map.hpp"

namespace selvary::server {

// Who plays a match: fixed once the match is stored, as nicks are.
struct MatchPlayers {
  std::array<std::int64_t, 2> ids{};
  std::array<std::string, 2> nicks;
};

// What polls would otherwise read and parse again and again, by match.
// Stored states are kept with the text they came from, so a state is
// parsed again only when the stored text has changed and what is stored
// stays the only truth.
class MatchCache {
 public:
  // The state of `text`; a StorageError when it is not of the stored form.
  MatchState parse(std::int64_t matchId, std::string_view text);

  std::optional<MatchPlayers> players(std::int64_t matchId);
  void rememberPlayers(std::int64_t matchId, MatchPlayers players);

 private:
  struct ParsedState {
    std::string text;
    MatchState state;
  };
  ShardedMap<std::int64_t, ParsedState> states_;
  ShardedMap<std::int64_t, MatchPlayers> players_;
};

}  // namespace selvary::server
