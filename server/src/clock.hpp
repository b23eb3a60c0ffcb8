#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace selvary::server {

// Milliseconds since the Unix epoch. Every rule that depends on time takes
// its "now" from a Clock, so tests can set the time.
using Millis = std::int64_t;
using Clock = std::function<Millis()>;

Clock systemClock();

// "2026-12-21 21:40:05+00:00": date and time of day separated by a blank, in UTC.
std::string formatActiveTime(Millis at);

// "Mon, 21 Dec 2026 21:40:05 +0000", the form of a mail's Date header.
std::string formatMailDate(Millis at);

}  // namespace selvary::server
