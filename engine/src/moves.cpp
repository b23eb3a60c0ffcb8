/*
 * Lists the moves that a single die allows in each variant, leaving whole-turn rules such as the
 * longest sequence to the callers. Both generators scan the points upwards from 0, which fixes the
 * order of the result.
 */
#include "selvary/moves.hpp"

namespace selvary {

namespace {

Move makeMove(int from, int to, int die) {
  return Move{static_cast<std::int8_t>(from), static_cast<std::int8_t>(to), static_cast<std::int8_t>(die)};
}

}  // namespace

MoveList shortMovesForDie(const Position& position, Side side, int die) {
  MoveList moves;
  if (position.bar[side] > 0) {
    // With a 3, White enters on 21 and Black on 2.
    const int entry = side == WHITE ? 24 - die : die - 1;
    if (opponentCount(position, entry, side) < 2) moves.push_back(makeMove(barIndex(side), entry, die));
    // Returns even when entry is blocked, because no other checker may move while one waits on the
    // bar.
    return moves;
  }
  // Whether the side is all home is asked only of a checker that would leave the board.
  int home = -1;
  for (int point = 0; point < POINT_COUNT; ++point) {
    if (ownCount(position, point, side) == 0) continue;
    const int target = targetPoint(side, point, die, Variant::Short);
    if (target >= 0 && target < POINT_COUNT) {
      if (opponentCount(position, target, side) < 2) moves.push_back(makeMove(point, target, die));
      continue;
    }
    // home is -1 until asked, then 0 or 1, so the board is scanned for this at most once.
    if (home < 0) home = allHome(position, side, Variant::Short) ? 1 : 0;
    if (home == 1) {
      moves.push_back(makeMove(point, offIndex(side), die));
    }
  }
  return moves;
}

MoveList longMovesForDie(const Position& position, Side side, int die, bool allowHead) {
  const int bearOffBoundary = side == WHITE ? 0 : 12;
  const bool home = allHome(position, side, Variant::Long);
  const int head = headPoint(side, Variant::Long);
  MoveList exactMoves;
  MoveList overMoves;
  for (int point = 0; point < POINT_COUNT; ++point) {
    if (ownCount(position, point, side) == 0) continue;
    if (point == head && !allowHead) continue;
    int target = point - die;
    if (isHomePoint(side, point, Variant::Long) && target < bearOffBoundary) {
      if (!home) continue;
      const int distance = pipDistance(side, point, Variant::Long);
      if (distance == die) {
        exactMoves.push_back(makeMove(point, offIndex(side), die));
      } else if (distance < die) {
        overMoves.push_back(makeMove(point, offIndex(side), die));
      }
      continue;
    }
    // Both sides move downwards here, so a black checker on 2 with a 5 reaches -3 and wraps to 21.
    if (target < 0) target += POINT_COUNT;
    // One opposing checker is enough to block, so this variant has no hits.
    if (opponentCount(position, target, side) == 0) exactMoves.push_back(makeMove(point, target, die));
  }
  // exactMoves also holds ordinary moves, so a die larger than the distance bears off only when no
  // other move was found.
  return exactMoves.empty() ? overMoves : exactMoves;
}

}  // namespace selvary
