#pragma once

#include <memory>
#include <optional>
#include <string>

#include "server_process.hpp"
#include "selvary/dice.hpp"
#include "selvary/position.hpp"

namespace selvary::server::testing {

// A scripted player of the page's requests on its own connection.
struct Player {
  Player(unsigned short port, const std::string& nick);
  Player(const ServerProcess& server, const std::string& nick) : Player(server.port(), nick) {}
  Client client;
  std::string nick;
};

struct StartedMatch {
  std::int64_t id = 0;
  json waitingId;  // the waiting game it started from
  json creatorRecord;
  json joinerRecord;
};

// Create, join and both confirmations; the match as each player got it.
StartedMatch startMatch(Player& creator, Player& joiner, const std::string& variant = "short");

json fetchRecord(Player& player, std::int64_t matchId);

selvary::Position positionOf(const json& value);
selvary::Dice diceOf(const json& record);
selvary::Variant variantOf(const json& record);
json movesBody(const selvary::MoveSequence& moves);

// The turn that leaves the mover the fewest pips: games end quickly.
std::optional<selvary::MoveSequence> racingTurn(const json& record);

}  // namespace selvary::server::testing
