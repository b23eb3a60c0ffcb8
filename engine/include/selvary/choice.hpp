#pragma once

#include <array>
#include <functional>
#include <string_view>
#include <vector>

#include "selvary/dice.hpp"
#include "selvary/position.hpp"

namespace selvary {

enum class Difficulty { Easy, Normal, Hard };

// "easy" and "normal" name their levels; any other name plays as hard.
Difficulty difficultyFromName(std::string_view name);

struct DiceOutcome {
  Dice dice;  // four equal values for a double, else the smaller first
  double prob;
};

// The 21 distinct rolls, for a from 1 to 6 and b from a to 6.
extern const std::array<DiceOutcome, 21> DICE_OUTCOMES;

// A turn that bears off the last checker scores this at the hard level.
inline constexpr double LAST_CHECKER_SCORE = 20000;

using TurnScore = std::function<double(const MoveSequence&)>;

// The computer's whole turn; empty when there is none. Draws from `random`
// only at the easy and normal levels, and only when there is a candidate.
MoveSequence chooseTurn(const Position& position, Side side, const Dice& dice, Variant variant,
                        Difficulty difficulty, RandomSource& random = systemRandom());

// The first distinct turn with the highest score.
MoveSequence bestTurnBy(const Position& position, Side side, const Dice& dice, Variant variant,
                        const TurnScore& score);

struct ScoredTurn {
  int score;
  MoveSequence moves;
};

// The normal level's candidates scored by the static evaluation, best first,
// equal scores in their enumeration order.
std::vector<ScoredTurn> normalRanking(const Position& position, Side side, const Dice& dice, Variant variant);

// The hard level's one-ply look-ahead score of a candidate turn.
double lookAheadScore(const Position& position, Side side, const MoveSequence& candidate, Variant variant);

}  // namespace selvary
