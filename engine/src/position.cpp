/*
 * Builds, advances and describes board positions. Each point holds one signed count, positive for
 * White and negative for Black, while bar and borne-off checkers are counted per side. Applying a
 * move yields a changed copy without checking legality, so callers pass moves that are already
 * known to be legal.
 */
#include "selvary/position.hpp"

namespace selvary {

Position initialPosition(Variant variant) {
  Position position;
  if (variant == Variant::Short) {
    // Each side totals 15, and every white stack on p has an equal black one on 23 - p.
    position.points[23] = 2;
    position.points[12] = 5;
    position.points[7] = 3;
    position.points[5] = 5;
    position.points[0] = -2;
    position.points[11] = -5;
    position.points[16] = -3;
    position.points[18] = -5;
  } else {
    position.points[23] = 15;
    position.points[11] = -15;
  }
  return position;
}

Position clonePosition(const Position& position) { return position; }

bool allHome(const Position& position, Side side, Variant variant) {
  if (position.bar[side] > 0) return false;
  for (int point = 0; point < POINT_COUNT; ++point) {
    if (ownCount(position, point, side) > 0 && !isHomePoint(side, point, variant)) return false;
  }
  return true;
}

Position applyMove(const Position& position, Side side, Move move) {
  Position next = position;
  const int sign = sideSign(side);
  if (move.from == barIndex(side)) {
    --next.bar[side];
  } else {
    next.points[move.from] = static_cast<std::int8_t>(next.points[move.from] - sign);
  }
  if (move.to == offIndex(side)) {
    ++next.off[side];
  } else {
    // A lone opposing checker is hit. The point must be zeroed before the own checker is added, or
    // +1 and -1 would cancel and both would vanish from the board.
    if (opponentCount(next, move.to, side) == 1) {
      next.points[move.to] = 0;
      ++next.bar[opponentOf(side)];
    }
    next.points[move.to] = static_cast<std::int8_t>(next.points[move.to] + sign);
  }
  return next;
}

Position applyMoves(const Position& position, Side side, const MoveSequence& moves) {
  Position result = position;
  // Order matters, since a later move may carry on with a checker that an earlier one placed, as
  // in 7>4 then 4>3.
  for (const Move move : moves) result = applyMove(result, side, move);
  return result;
}

int pipCount(const Position& position, Side side, Variant variant) {
  // A checker on the bar counts 25 pips, one more than the farthest point. White's short start
  // totals 48 + 65 + 24 + 30 = 167.
  int total = 25 * position.bar[side];
  for (int point = 0; point < POINT_COUNT; ++point) {
    total += ownCount(position, point, side) * pipDistance(side, point, variant);
  }
  return total;
}

// The separators keep neighbouring numbers apart. Side to move and variant are not part of the
// key.
std::string positionKey(const Position& position) {
  std::string key;
  key.reserve(96);
  for (int point = 0; point < POINT_COUNT; ++point) {
    if (point > 0) key += ',';
    key += std::to_string(position.points[point]);
  }
  key += '|';
  key += std::to_string(position.bar[0]);
  key += ',';
  key += std::to_string(position.bar[1]);
  key += '|';
  key += std::to_string(position.off[0]);
  key += ',';
  key += std::to_string(position.off[1]);
  return key;
}

std::string_view sideName(Side side) { return side == WHITE ? "Белые" : "Чёрные"; }

}  // namespace selvary
