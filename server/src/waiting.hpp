#pragma once

#include <cstdint>

#include "accounts.hpp"

namespace selvary::server {

inline constexpr Millis WAITING_LIFETIME_MS = 10 * 60 * 1000;
// The creator counts as present while it has asked about its game this
// recently; a joiner keeps its join only so long.
inline constexpr Millis CREATOR_PRESENT_MS = 15 * 1000;
inline constexpr Millis JOINER_PRESENT_MS = 15 * 1000;

// GET waiting.php?variant=<variant>: the open games of others, and the
// match the asker still plays.
json listWaiting(Services& services, Connection& connection, const Account& asker, const std::string& variant);

// GET waiting.php?status=1&id=<id>
json waitingStatus(Services& services, Connection& connection, const Account& asker, std::int64_t waitingId);

// POST waiting.php: "create", "join", "ready" or "cancel".
json actOnWaiting(Services& services, Connection& connection, const Account& asker, const json& body);

}  // namespace selvary::server
