#pragma once

#include <cstdint>

#include "service.hpp"

namespace selvary::server {

// Starts the match of a waiting game in the caller's write transaction;
// the sides are drawn at random.
std::int64_t createMatch(Services& services, Connection& connection, selvary::Variant variant,
                         std::int64_t creatorId, std::int64_t joinerId);

// The MatchRecord as the asker sees it, after applying what has fallen due.
json fetchMatch(Services& services, Connection& connection, const Account& asker, std::int64_t matchId);

// "move" with `moves`, or "resign".
json actOnMatch(Services& services, Connection& connection, const Account& asker, std::int64_t matchId,
                const json& body);

}  // namespace selvary::server
