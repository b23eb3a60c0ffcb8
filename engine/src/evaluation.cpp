#include "selvary/evaluation.hpp"

namespace selvary {

int evaluatePosition(const Position& position, Side side, Variant variant) {
  const Side other = opponentOf(side);
  if (position.off[side] == CHECKERS_PER_SIDE) return WIN_SCORE;
  if (position.off[other] == CHECKERS_PER_SIDE) return LOSS_SCORE;

  int score = -6 * (pipCount(position, side, variant) - pipCount(position, other, variant)) + 60 * position.off[side];
  if (variant == Variant::Short) {
    int ownBlots = 0;
    int ownMadePoints = 0;
    int oppBlots = 0;
    for (int point = 0; point < POINT_COUNT; ++point) {
      const int own = ownCount(position, point, side);
      ownBlots += own == 1;
      ownMadePoints += own >= 2;
      oppBlots += ownCount(position, point, other) == 1;
    }
    score += -25 * position.bar[side] + 10 * position.bar[other] - 15 * ownBlots + 4 * ownMadePoints + 3 * oppBlots;
  } else {
    score += 6 * position.off[side];
    const int first = side == WHITE ? 12 : 0;
    int advancedOpponentCheckers = 0;
    for (int point = first; point < first + 12; ++point) advancedOpponentCheckers += ownCount(position, point, other);
    score -= 2 * advancedOpponentCheckers;
  }
  return score;
}

}  // namespace selvary
