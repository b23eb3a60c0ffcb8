#pragma once

#include "literal_rules.hpp"
#include "selvary/choice.hpp"

// The three levels written out as they read, on the literal enumeration.
namespace selvary::literal {

struct ScoredMoves {
  int score;
  Moves moves;
};

Moves chooseTurn(const Position& position, Side side, const std::vector<int>& dice, Variant variant,
                 Difficulty difficulty, RandomSource& random);
// The normal level's candidates, best first.
std::vector<ScoredMoves> normalRanking(const Position& position, Side side, const std::vector<int>& dice,
                                       Variant variant);
double lookAheadScore(const Position& position, Side side, const Moves& candidate, Variant variant);

}  // namespace selvary::literal
