#pragma once

#include <chrono>

#include "service.hpp"

namespace selvary::server {

inline constexpr auto CLEANUP_INTERVAL = std::chrono::hours(1);
// A guest without a request for this long is removed, unless it plays a
// match that still runs or one against a player who stays: a page whose
// token is no longer known makes a new guest.
inline constexpr Millis GUEST_IDLE_MS = 30LL * 24 * 60 * 60 * 1000;
// Long past its lifetime, so that a page still asking about it across a
// stop of the server has learnt that it is gone.
inline constexpr Millis WAITING_KEPT_MS = 24 * 60 * 60 * 1000;

// Removes what has expired by now, a few hundred rows a transaction: login
// failures past their window, confirmation links past their lifetime,
// waiting games kept long enough and idle guests with the matches only
// they played. The newest row of a table stays, so that no id is handed out
// twice.
void removeExpired(Services& services);

}  // namespace selvary::server
