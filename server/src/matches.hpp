#pragma once

#include <cstdint>

#include <optional>

#include "activity.hpp"
#include "accounts.hpp"

namespace selvary::server {

// Starts the match of a waiting game in the caller's write transaction;
// the sides are drawn at random.
std::int64_t createMatch(Services& services, Connection& connection, selvary::Variant variant,
                         std::int64_t creatorId, std::int64_t joinerId);

// The MatchRecord as the asker sees it, after applying what has fallen due,
// and the asker's activity when it is still to be stored: the answer may go
// out only once that is stored.
struct MatchPoll {
  std::string record;  // {"match": MatchRecord} as JSON text
  std::optional<ActivityNote> activity;
};
MatchPoll pollMatch(Services& services, Connection& connection, std::int64_t askerId, std::int64_t matchId);

// The newest match the player still plays, with what has fallen due applied; without one, the
// newest match that has ended since the player last asked about it.
struct RunningMatch {
  std::int64_t id = 0;
  selvary::Variant variant = selvary::Variant::Short;
  bool finished = false;
};
std::optional<RunningMatch> runningMatch(Services& services, Connection& connection, std::int64_t playerId);

// The same with the activity stored.
json fetchMatch(Services& services, Connection& connection, const Account& asker, std::int64_t matchId);

// "move" with `moves`, or "resign"; the MatchRecord afterwards, as JSON text.
std::string actOnMatch(Services& services, Connection& connection, const Account& asker, std::int64_t matchId,
                        const json& body);

}  // namespace selvary::server
