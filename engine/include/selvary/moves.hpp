#pragma once

#include "selvary/position.hpp"
#include "selvary/small_list.hpp"

namespace selvary {

// One die moves at most one checker from each of the side's points.
using MoveList = SmallList<Move, 16>;

// In ascending order of `from`; the order the turn search relies on.
MoveList shortMovesForDie(const Position& position, Side side, int die);
MoveList longMovesForDie(const Position& position, Side side, int die, bool allowHead = true);

constexpr bool isHeadMove(Move move, Side side, Variant variant) {
  return move.from == headPoint(side, variant);
}

}  // namespace selvary
