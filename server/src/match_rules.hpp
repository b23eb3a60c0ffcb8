#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "clock.hpp"
#include "selvary/dice.hpp"
#include "selvary/position.hpp"

namespace selvary::server {

// A roll without a legal turn stays visible until the other player's page
// has replayed the turn before it, a move each REPLAY_MS_PER_MOVE, and has
// polled once more, so that both players see it before it is passed.
inline constexpr Millis REPLAY_MS_PER_MOVE = 750;
inline constexpr Millis PAGE_POLL_MS = 1500;
// The side to move loses after this much silence...
inline constexpr Millis SILENCE_LIMIT_MS = 6 * 60 * 1000;
// ...and, however often it asks, once its roll is this old unplayed.
inline constexpr Millis TURN_LIMIT_MS = 10 * 60 * 1000;
// The rolls in a row without a legal turn that end the match in a draw.
inline constexpr int PASSES_FOR_DRAW = 4;

using DiceRoller = std::function<selvary::Dice()>;

enum class MatchEnd { None, BorneOff, Resigned, Silence, Draw };

// Everything the server knows about one match apart from who plays it.
struct MatchState {
  selvary::Variant variant = selvary::Variant::Short;
  selvary::Position position;
  std::optional<selvary::Position> before;  // the position before `lastMoves`
  selvary::MoveSequence lastMoves;
  selvary::Dice dice;
  std::optional<selvary::Side> turn;  // none once finished
  std::array<int, 2> heads{};         // head moves of each side's latest turn
  int passes = 0;                     // rolls in a row without a legal turn
  std::optional<selvary::Side> winner;
  MatchEnd end = MatchEnd::None;
  Millis rolledAt = 0;
  // Whether the side to move has a legal turn with its dice: known once per
  // roll, since every poll asks whether a pass is due.
  bool movable = false;
  std::array<Millis, 2> lastActive{};

  bool finished() const { return end != MatchEnd::None; }
  friend bool operator==(const MatchState&, const MatchState&) = default;
};

// Whether the side to move can play its dice; what `movable` keeps.
bool hasLegalTurn(const MatchState& match);

// White moves first with a fresh roll.
MatchState startMatch(selvary::Variant variant, Millis now, const DiceRoller& roll);

// When the pass of the current roll falls due, if it has no legal turn.
Millis passDueAt(const MatchState& match);

// Applies what has fallen due by `now`: the pass of a roll without a legal
// turn and the loss of a side to move that is silent or past its turn's
// limit, both ended as silence. Those count only from `upSince`, when the
// server started answering: players cannot be heard or play while it is
// down. True when anything changed.
bool advanceMatch(MatchState& match, Millis now, Millis upSince, const DiceRoller& roll);

// A request of the side's player; true when the stored time changes
// (it is kept to the second).
bool noteActivity(MatchState& match, selvary::Side side, Millis now);

enum class TurnRefusal { Finished, NotYourTurn, NoLegalTurn, NotLegal };

// Takes the whole turn when it is one of the engine's legal turns for the
// side, its dice and its head count; otherwise leaves the match as it was.
std::optional<TurnRefusal> takeTurn(MatchState& match, selvary::Side side, const selvary::MoveSequence& moves,
                                    Millis now, const DiceRoller& roll);

// False when the match is already over.
bool resignMatch(MatchState& match, selvary::Side side);

std::string matchEndName(MatchEnd end);

// Storage form: a JSON text with every field but the players' activity,
// which is stored beside it so that a poll writes only that; reading fails
// on any other text.
nlohmann::json matchStateJson(const MatchState& match);
std::optional<MatchState> matchStateFrom(const nlohmann::json& value);

}  // namespace selvary::server
