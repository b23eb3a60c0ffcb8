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

namespace selvary::server {

using nlohmann::json;

// A refusal with its status and the Russian text the page shows unchanged.
struct ApiError : std::runtime_error {
  ApiError(int status, const std::string& message) : std::runtime_error(message), status(status) {}
  int status;
};

// What the request handlers share.
struct Services {
  Store& store;
  Clock clock;
  DiceRoller roll;
  Mailer& mailer;
  ActivityRecorder& activity;
  MatchCache& matches;
  KnownTokens& tokens;
  std::string publicBase;  // ends in "/api/"
  Millis upSince = 0;      // when this server started answering
};

struct Account {
  std::int64_t id = 0;
  std::string nick;
  bool guest = true;
};

// A field of a request body that must be a text.
std::string stringField(const json& body, const char* name);

}  // namespace selvary::server
