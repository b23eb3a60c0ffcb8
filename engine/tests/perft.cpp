/*
 * Counts the nodes of the tree of turns: countFrom goes through the rolls in kRolls, lists the
 * distinct turns of each and hands their end positions to the other side, one ply down.
 */
#include "perft.hpp"

#include "selvary/turns.hpp"

namespace selvary::testing {

namespace {

const Dice kRolls[] = {
    {1, 1, 1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {2, 2, 2, 2}, {2, 3}, {2, 4}, {2, 5}, {2, 6},
    {3, 3, 3, 3}, {3, 4}, {3, 5}, {3, 6}, {4, 4, 4, 4}, {4, 5}, {4, 6}, {5, 5, 5, 5}, {5, 6}, {6, 6, 6, 6},
};

std::uint64_t countFrom(const Position& position, Side side, Variant variant, int depth) {
  std::uint64_t nodes = 0;
  for (const Dice& dice : kRolls) {
    const std::vector<Turn> turns = distinctTurnsWithEnds(position, side, dice, variant);
    // The last ply is counted without being walked. Depth has to start at 1 or more, as 1 is what
    // ends the recursion.
    if (depth == 1) {
      nodes += turns.empty() ? 1 : turns.size();
      continue;
    }
    if (turns.empty()) {
      nodes += countFrom(position, opponentOf(side), variant, depth - 1);
      continue;
    }
    for (const Turn& turn : turns) nodes += countFrom(turn.end, opponentOf(side), variant, depth - 1);
  }
  return nodes;
}

}  // namespace

std::uint64_t perft(Variant variant, int depth) {
  return countFrom(initialPosition(variant), WHITE, variant, depth);
}

}  // namespace selvary::testing
