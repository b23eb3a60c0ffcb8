/*
 * Scores a position from one side's view, higher being better for that side. A finished game
 * returns a fixed score before anything is counted. Otherwise the pip race and the borne-off
 * checkers form the base, and each variant adds its own terms.
 */
#include "selvary/evaluation.hpp"

namespace selvary {

// One pass over the points gathers every count the score needs.
int evaluatePosition(const Position& position, Side side, Variant variant) {
  const Side other = opponentOf(side);
  if (position.off[side] == CHECKERS_PER_SIDE) return WIN_SCORE;
  if (position.off[other] == CHECKERS_PER_SIDE) return LOSS_SCORE;

  int ownPips = 25 * position.bar[side];
  int otherPips = 25 * position.bar[other];
  int ownBlots = 0;
  int ownMadePoints = 0;
  int oppBlots = 0;
  int advancedOpponentCheckers = 0;
  const int sign = sideSign(side);
  const int advancedFirst = side == WHITE ? 12 : 0;
  for (int point = 0; point < POINT_COUNT; ++point) {
    // The sign makes own checkers positive and opposing ones negative for either side. That is why
    // the negative branch subtracts value in order to add to its totals.
    const int value = position.points[point] * sign;
    if (value > 0) {
      ownPips += value * pipDistance(side, point, variant);
      ownBlots += value == 1;
      ownMadePoints += value >= 2;
    } else if (value < 0) {
      otherPips -= value * pipDistance(other, point, variant);
      oppBlots += value == -1;
      const bool advanced = point >= advancedFirst && point < advancedFirst + 12;
      advancedOpponentCheckers -= advanced ? value : 0;
    }
  }

  // At the short start the pips cancel and four made points leave 4 * 4 = 16.
  int score = -6 * (ownPips - otherPips) + 60 * position.off[side];
  if (variant == Variant::Short) {
    score += -25 * position.bar[side] + 10 * position.bar[other] - 15 * ownBlots + 4 * ownMadePoints + 3 * oppBlots;
  } else {
    score += 6 * position.off[side] - 2 * advancedOpponentCheckers;
  }
  return score;
}

}  // namespace selvary
