#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "api.hpp"

namespace selvary::server {

// Failed logins allowed in the window, per e-mail and client address and per address.
inline constexpr int LOGIN_FAILURES_PER_EMAIL_AND_ADDRESS = 5;
inline constexpr int LOGIN_FAILURES_PER_ADDRESS = 20;
inline constexpr Millis LOGIN_FAILURE_WINDOW_MS = 15 * 60 * 1000;
// Past this many failures for one e-mail from all addresses together, each
// check of its password from an address with failures of its own for it
// waits a second more, up to the longest wait: the guesses slow the
// guessers, and an owner who types the password right gets in at once.
inline constexpr int LOGIN_FAILURES_BEFORE_SLOWING = 5;
inline constexpr std::chrono::seconds LONGEST_LOGIN_WAIT{5};
inline constexpr Millis CONFIRMATION_LIFETIME_MS = 24 * 60 * 60 * 1000;
inline constexpr Millis ADDRESS_LIMIT_WINDOW_MS = 60 * 60 * 1000;
// An account's last request is stored to within this, so that most requests write nothing.
inline constexpr Millis ACCOUNT_SEEN_STEP_MS = 24 * 60 * 60 * 1000;

// At most `limit` events per source (see sourceOf) in a window on average:
// a source may use up to `burst` at once, and gets one more each
// window / limit. Kept in memory, so a restart forgets them. At most
// `maxSources` are kept: when that many are still counting, one of them
// starts over rather than a newcomer being refused.
class AddressLimit {
 public:
  static constexpr std::size_t MAX_SOURCES = 65536;
  AddressLimit(unsigned limit, Millis window) : AddressLimit(limit, window, limit) {}
  AddressLimit(unsigned limit, Millis window, unsigned burst, std::size_t maxSources = MAX_SOURCES)
      : perMilli_(static_cast<double>(limit) / static_cast<double>(window)),
        burst_(burst),
        maxSources_(maxSources) {}
  // Counts the event and gives true while the source is under its limit.
  bool admit(const std::string& source, Millis now);

 private:
  struct Allowance {
    double left = 0;
    Millis at = 0;
  };
  double leftAt(const Allowance& allowance, Millis now) const;
  void forgetRefilled(Millis now);

  const double perMilli_;
  const unsigned burst_;
  const std::size_t maxSources_;
  std::mutex lock_;
  std::unordered_map<std::string, Allowance> allowances_;
  Millis lastSweep_ = 0;
};

// Each source's share of the password hashes, the slow work that every
// login, registration and confirmation needs and that a few threads do for
// the whole server: at most HASHES_AT_ONCE of a source queued or running,
// and `perMinute` begun in a minute, successes included, in bursts of at
// most HASH_BURST: as many as the failed logins one address may have.
class HashingShare {
 public:
  static constexpr int HASHES_AT_ONCE = 2;
  static constexpr unsigned HASH_BURST = LOGIN_FAILURES_PER_ADDRESS;
  explicit HashingShare(unsigned perMinute) : begun_(perMinute, 60 * 1000, std::min(perMinute, HASH_BURST)) {}
  HashingShare(const HashingShare&) = delete;
  HashingShare& operator=(const HashingShare&) = delete;

  // Held while the source's hash is queued or running.
  class Ticket {
   public:
    Ticket(HashingShare& share, std::string source) : share_(share), source_(std::move(source)) {}
    ~Ticket();
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

   private:
    HashingShare& share_;
    std::string source_;
  };
  // The source's place for one hash; a 429 ApiError when it has none left.
  std::shared_ptr<Ticket> admit(const std::string& source, Millis now);

 private:
  std::mutex lock_;
  std::unordered_map<std::string, int> held_;
  AddressLimit begun_;
};

struct Account {
  std::int64_t id = 0;
  std::string nick;
  bool guest = true;
};

json guestLogin(Services& services, const json& body, const std::string& peer);
// Both hash the password in their slow step.
SlowStep registerAccount(Services& services, const json& body, const std::string& peer);
SlowStep login(Services& services, const json& body, const std::string& peer);

struct ConfirmationPage {
  int status = 200;
  std::string html;  // Russian
};
// The page that the link in the confirmation message opens: it asks for
// the password chosen at that registration.
ConfirmationPage confirmationForm(Services& services, const std::string& code);

// The answer to that page: at once when the link or the field is refused,
// otherwise after the password's check in a slow step.
struct ConfirmationStep {
  std::optional<ConfirmationPage> page;
  std::function<ConfirmationPage()> check;
};
// Only the password of the link's own registration confirms it; the first
// registration of an address confirmed wins, and the others are removed.
ConfirmationStep confirmRegistration(Services& services, const std::string& code, const std::string& password,
                                     const std::string& peer);

// The account of an "Authorization: Bearer <token>" header; 401 otherwise.
// The day of the account's last request is stored on the way.
std::int64_t authenticatedId(Services& services, Connection& connection, const std::string& authorization);
Account authenticate(Services& services, Connection& connection, const std::string& authorization);

std::string escapeHtml(const std::string& text);

}  // namespace selvary::server
