/*
 * Runs one match as a state machine over a MatchState. startMatch makes the first roll, takeTurn
 * and resignMatch apply a player's action, and advanceMatch applies what time alone brings. They
 * change whose turn it is through roll and finish, which keep turn, dice and movable in step. Time
 * and dice come in as arguments. Player actions do not look at deadlines, so a caller runs
 * advanceMatch first. The JSON functions carry the state to storage and back.
 */
#include "match_rules.hpp"

#include <algorithm>
#include <limits>

#include "json_forms.hpp"
#include "selvary/moves.hpp"
#include "selvary/turns.hpp"

namespace selvary::server {

// Needs a running match, since it reads `turn` without checking that one is set.
bool hasLegalTurn(const MatchState& match) {
  return !selvary::legalTurns(match.position, *match.turn, match.dice, match.variant, 0).empty();
}

namespace {

// `movable` is worked out last because it depends on the turn and dice set here and on the
// position, which callers must have updated already. Only the side about to move has its head
// count cleared; the opponent's still describes its latest turn.
void roll(MatchState& match, selvary::Side side, Millis now, const DiceRoller& roller) {
  match.turn = side;
  match.dice = roller();
  match.heads[side] = 0;
  match.rolledAt = now;
  match.movable = hasLegalTurn(match);
}

// Clearing `turn` along with setting `end` keeps the pairing that matchStateFrom insists on. The
// position and last moves stay, so the final turn can still be shown.
void finish(MatchState& match, std::optional<selvary::Side> winner, MatchEnd end) {
  match.end = end;
  match.winner = winner;
  match.turn.reset();
  match.dice.clear();
  match.movable = false;
}

}  // namespace

MatchState startMatch(selvary::Variant variant, Millis now, const DiceRoller& roller) {
  MatchState match;
  match.variant = variant;
  match.position = selvary::initialPosition(variant);
  match.lastActive = {now, now};
  roll(match, selvary::WHITE, now, roller);
  return match;
}

// After a turn of two moves the pass is due 2 * 750 + 1500 = 3000 ms after the roll; after a pass
// `lastMoves` is empty, which leaves 1500 ms.
Millis passDueAt(const MatchState& match) {
  return match.rolledAt + REPLAY_MS_PER_MOVE * static_cast<Millis>(match.lastMoves.size()) + PAGE_POLL_MS;
}

// One call makes at most one pass, because the roll that follows is dated `now` and its own pass
// lies ahead. The second round still matters: the side now to move may have been silent too long
// already and lose at once.
bool advanceMatch(MatchState& match, Millis now, Millis upSince, const DiceRoller& roller) {
  bool changed = false;
  while (!match.finished()) {
    const selvary::Side side = *match.turn;
    const Millis silenceDue = std::max(match.lastActive[side], upSince) + SILENCE_LIMIT_MS;
    // Activity does not move this deadline, so polling alone cannot hold a turn open.
    const Millis turnDue = std::max(match.rolledAt, upSince) + TURN_LIMIT_MS;
    const Millis lossDue = std::min(silenceDue, turnDue);
    const std::optional<Millis> passDue = match.movable ? std::nullopt : std::optional<Millis>(passDueAt(match));
    // Whichever fell due first wins, however late the call comes, and a tie goes to the loss. With
    // a pass due at 103000 and silence running out at 102000, a call at 200000 ends the match
    // instead of passing.
    if (lossDue <= now && (!passDue || lossDue <= *passDue)) {
      finish(match, selvary::opponentOf(side), MatchEnd::Silence);
      return true;
    }
    if (!passDue || *passDue > now) return changed;
    // The pass: nothing moved, so nothing is to be replayed as a turn.
    changed = true;
    match.before = match.position;
    match.lastMoves.clear();
    match.passes += 1;
    // The fourth pass in a row ends the match without another roll.
    if (match.passes >= PASSES_FOR_DRAW) {
      finish(match, std::nullopt, MatchEnd::Draw);
      return true;
    }
    // The next roll is dated now, so it too stays visible for its whole delay.
    roll(match, selvary::opponentOf(side), now, roller);
  }
  return changed;
}

bool noteActivity(MatchState& match, selvary::Side side, Millis now) {
  // Compares whole seconds: 5200 and 5900 both give 5 and change nothing, while 6000 gives 6 and
  // is kept.
  if (match.lastActive[side] / 1000 == now / 1000) return false;
  match.lastActive[side] = now;
  return true;
}

std::optional<TurnRefusal> takeTurn(MatchState& match, selvary::Side side, const selvary::MoveSequence& moves,
                                    Millis now, const DiceRoller& roller) {
  if (match.finished()) return TurnRefusal::Finished;
  if (match.turn != side) return TurnRefusal::NotYourTurn;
  // The legal turns are listed afresh, and the moves must equal one of them as a whole sequence.
  // An empty list is reported apart from a wrong turn, since then only the pass can move the match
  // on.
  const auto turns = selvary::legalTurns(match.position, side, match.dice, match.variant, 0);
  if (turns.empty()) return TurnRefusal::NoLegalTurn;
  if (std::find(turns.begin(), turns.end(), moves) == turns.end()) return TurnRefusal::NotLegal;

  match.before = match.position;
  match.position = selvary::applyMoves(match.position, side, moves);
  match.lastMoves = moves;
  match.passes = 0;
  // Counted in the long variant only, and zero otherwise. The roll below resets the opponent's
  // count, so this one lasts until the side's next roll.
  match.heads[side] = static_cast<int>(std::count_if(moves.begin(), moves.end(), [&](const selvary::Move& move) {
    return match.variant == selvary::Variant::Long && selvary::isHeadMove(move, side, match.variant);
  }));
  if (selvary::hasBorneOffAll(match.position, side)) {
    finish(match, side, MatchEnd::BorneOff);
  } else {
    roll(match, selvary::opponentOf(side), now, roller);
  }
  return std::nullopt;
}

// Either side may resign, whoever's turn it is.
bool resignMatch(MatchState& match, selvary::Side side) {
  if (match.finished()) return false;
  finish(match, selvary::opponentOf(side), MatchEnd::Resigned);
  return true;
}

std::string matchEndName(MatchEnd end) {
  switch (end) {
    case MatchEnd::None: return "";
    case MatchEnd::BorneOff: return "borne_off";
    case MatchEnd::Resigned: return "resigned";
    case MatchEnd::Silence: return "silence";
    case MatchEnd::Draw: return "draw";
  }
  return "";
}

nlohmann::json matchStateJson(const MatchState& match) {
  nlohmann::json out;
  out["variant"] = variantName(match.variant);
  out["position"] = positionJson(match.position);
  out["before"] = match.before ? positionJson(*match.before) : nlohmann::json(nullptr);
  out["last_moves"] = movesJson(match.lastMoves);
  out["dice"] = diceJson(match.dice);
  out["turn"] = match.turn ? nlohmann::json(*match.turn) : nlohmann::json(nullptr);
  out["heads"] = match.heads;
  out["passes"] = match.passes;
  out["winner"] = match.winner ? nlohmann::json(*match.winner) : nlohmann::json(nullptr);
  // Stored as a number: the search for unfinished matches in matches.cpp looks for 0, so None must
  // remain 0 and the other values must keep their order.
  out["end"] = static_cast<int>(match.end);
  out["rolled_at"] = match.rolledAt;
  out["movable"] = match.movable;
  return out;
}

namespace {

// A side, or none for null; false when the value is neither.
bool readSide(const nlohmann::json& value, std::optional<selvary::Side>& into) {
  // Null leaves `into` as it was, which is empty for the fresh match being read.
  if (value.is_null()) return true;
  const auto side = integerIn(value, selvary::WHITE, selvary::BLACK);
  if (side) into = static_cast<selvary::Side>(*side);
  return side.has_value();
}

}  // namespace

std::optional<MatchState> matchStateFrom(const nlohmann::json& value) {
  // A missing key or a wrong JSON type throws and ends as nullopt below, so the checks here deal
  // only with values out of range or form.
  try {
    MatchState match;
    const auto variant = variantNamed(value.at("variant").get<std::string>());
    const auto position = positionFrom(value.at("position"));
    const auto moves = movesFrom(value.at("last_moves"));
    const auto dice = diceFrom(value.at("dice"));
    if (!variant || !position || !moves || !dice) return std::nullopt;
    match.variant = *variant;
    match.position = *position;
    if (!value.at("before").is_null()) {
      match.before = positionFrom(value.at("before"));
      if (!match.before) return std::nullopt;
    }
    match.lastMoves = *moves;
    match.dice = *dice;
    const auto& heads = value.at("heads");
    if (!heads.is_array() || heads.size() != match.heads.size()) return std::nullopt;
    for (std::size_t side = 0; side < match.heads.size(); ++side) {
      const auto count = integerIn(heads[side], 0, static_cast<std::int64_t>(selvary::Dice::capacity()));
      if (!count) return std::nullopt;
      match.heads[side] = static_cast<int>(*count);
    }
    // The upper bound is included because a drawn match is stored with all four passes.
    const auto passes = integerIn(value.at("passes"), 0, PASSES_FOR_DRAW);
    const auto end = integerIn(value.at("end"), static_cast<int>(MatchEnd::None), static_cast<int>(MatchEnd::Draw));
    const auto rolledAt = integerIn(value.at("rolled_at"), 0, std::numeric_limits<Millis>::max());
    if (!passes || !end || !rolledAt) return std::nullopt;
    if (!readSide(value.at("turn"), match.turn) || !readSide(value.at("winner"), match.winner)) return std::nullopt;
    match.passes = static_cast<int>(*passes);
    match.end = static_cast<MatchEnd>(*end);
    match.rolledAt = *rolledAt;
    // Exactly a running match has a side to move.
    if (match.finished() == match.turn.has_value()) return std::nullopt;
    // Matches stored before the flag was kept learn it from their position.
    const auto movable = value.find("movable");
    // A finished match has no turn and gets false without the search; otherwise position, dice and
    // turn are already filled in, as hasLegalTurn needs.
    match.movable = movable != value.end() ? movable->get<bool>() : match.turn && hasLegalTurn(match);
    return match;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace selvary::server
