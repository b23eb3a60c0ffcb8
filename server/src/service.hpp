#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "activity.hpp"
#include "clock.hpp"
#include "mail.hpp"
#include "match_rules.hpp"
#include "match_cache.hpp"
#include "storage.hpp"
#include "token_cache.hpp"
#include "work_pool.hpp"

namespace selvary::server {

using nlohmann::json;

// A refusal with its status and the Russian text the page shows unchanged.
struct ApiError : std::runtime_error {
  ApiError(int status, const std::string& message) : std::runtime_error(message), status(status) {}
  int status;
};

class AddressLimit;  // accounts.hpp
class HashingShare;  // accounts.hpp

// What the request handlers share.
struct Services {
  Store& store;
  Clock clock;
  DiceRoller roll;
  Mailer& mailer;
  ActivityRecorder& activity;
  MatchCache& matches;
  KnownTokens& tokens;
  WorkPool& slowWork;
  AddressLimit& registrations;
  AddressLimit& guestLogins;
  HashingShare& hashing;
  std::string publicBase;  // ends in "/api/"
  Millis upSince = 0;      // when this server started answering
};

}  // namespace selvary::server
