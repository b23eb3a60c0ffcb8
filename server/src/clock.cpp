/*
 * Reads the system clock in whole milliseconds and renders such values as UTC text; both text
 * forms share one strftime helper.
 */
#include "clock.hpp"

#include <chrono>
#include <ctime>

namespace selvary::server {

Clock systemClock() {
  return [] {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  };
}

namespace {

std::string formatUtc(Millis at, const char* format) {
  // The division drops the milliseconds: 1999 becomes second 1.
  const std::time_t seconds = static_cast<std::time_t>(at / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[64];
  // The returned length leaves out the terminating zero, and is 0 when the text does not fit.
  const std::size_t length = std::strftime(text, sizeof text, format, &parts);
  return std::string(text, length);
}

}  // namespace

std::string formatActiveTime(Millis at) { return formatUtc(at, "%Y-%m-%d %H:%M:%S+00:00"); }

std::string formatMailDate(Millis at) {
  // strftime's %a and %b follow the locale; a mail header needs the English names.
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t seconds = static_cast<std::time_t>(at / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  // tm_wday counts from Sunday = 0 and tm_mon from January = 0, so both index the tables directly.
  return std::string(days[parts.tm_wday]) + ", " + formatUtc(at, "%d ") + months[parts.tm_mon] +
         formatUtc(at, " %Y %H:%M:%S +0000");
}

}  // namespace selvary::server
