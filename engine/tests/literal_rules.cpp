/*
 * Finds the turns a side may play by a depth-first search that copies board, dice and sequence at
 * each step. legalTurns starts visit, which asks the variant's generator for the moves of one die
 * and records a line once the dice run out or nothing can move. legalTurns then keeps the longest
 * lines, and distinctTurns merges those that end alike. Results stand in search order: dice as
 * given, then points from 0 upwards.
 */
#include "literal_rules.hpp"

#include <algorithm>
#include <set>
#include <string>

namespace selvary::literal {

namespace {

Move moveOf(int from, int to, int die) {
  return Move{static_cast<std::int8_t>(from), static_cast<std::int8_t>(to), static_cast<std::int8_t>(die)};
}

struct Node {
  std::vector<int> dice;
  Moves sequence;
  Position position;
  int heads;
};

void visit(const Node& node, Side side, Variant variant, std::vector<Moves>& recorded) {
  // No dice at the root records one empty sequence, while dice without a move record nothing, so
  // callers can tell the two apart.
  if (node.dice.empty()) {
    recorded.push_back(node.sequence);
    return;
  }
  const int headLimit = variant == Variant::Long ? 1 : 1000;
  std::vector<int> tried;
  bool anyMove = false;
  for (std::size_t i = 0; i < node.dice.size(); ++i) {
    const int value = node.dice[i];
    // Equal dice lead to the same subtree, so {4, 4, 4, 4} branches on its first 4 instead of four
    // times.
    if (std::find(tried.begin(), tried.end(), value) != tried.end()) continue;
    tried.push_back(value);
    const Moves moves = variant == Variant::Short ? shortMovesForDie(node.position, side, value)
                                                  : longMovesForDie(node.position, side, value, node.heads < headLimit);
    for (const Move move : moves) {
      anyMove = true;
      Node child;
      child.dice = node.dice;
      child.dice.erase(child.dice.begin() + static_cast<std::ptrdiff_t>(i));
      child.sequence = node.sequence;
      child.sequence.push_back(move);
      child.position = applyMove(node.position, side, move);
      child.heads = node.heads + (variant == Variant::Long && move.from == headPoint(side, variant) ? 1 : 0);
      visit(child, side, variant, recorded);
    }
  }
  if (!anyMove && !node.sequence.empty()) recorded.push_back(node.sequence);
}

}  // namespace

Moves shortMovesForDie(const Position& position, Side side, int die) {
  Moves moves;
  // A checker on the bar has to enter before the others move. With a 6, white enters on 18 and
  // black on 5.
  if (position.bar[side] > 0) {
    const int entry = side == WHITE ? 24 - die : die - 1;
    if (opponentCount(position, entry, side) < 2) moves.push_back(moveOf(barIndex(side), entry, die));
    return moves;
  }
  const bool home = allHome(position, side, Variant::Short);
  for (int p = 0; p <= 23; ++p) {
    if (ownCount(position, p, side) == 0) continue;
    const int t = targetPoint(side, p, die, Variant::Short);
    if (t >= 0 && t <= 23) {
      if (opponentCount(position, t, side) < 2) moves.push_back(moveOf(p, t, die));
    } else if (home) {
      // A die that passes the edge bears off once the side is home, even if another checker stands
      // farther back.
      moves.push_back(moveOf(p, offIndex(side), die));
    }
  }
  return moves;
}

Moves longMovesForDie(const Position& position, Side side, int die, bool allowHead) {
  const int bearOffBoundary = side == WHITE ? 0 : 12;
  const bool home = allHome(position, side, Variant::Long);
  const int head = headPoint(side, Variant::Long);
  Moves exactMoves;
  Moves overMoves;
  for (int p = 0; p <= 23; ++p) {
    if (ownCount(position, p, side) == 0) continue;
    if (!allowHead && p == head) continue;
    // Both sides run towards lower indexes here, and black passes from 0 to 23: from 0 with a 6, s
    // is -6 and the target 18.
    const int s = p - die;
    if (isHomePoint(side, p, Variant::Long) && s < bearOffBoundary) {
      if (!home) continue;
      const int d = pipDistance(side, p, Variant::Long);
      if (d == die) exactMoves.push_back(moveOf(p, offIndex(side), die));
      if (d < die) overMoves.push_back(moveOf(p, offIndex(side), die));
      continue;
    }
    const int target = s < 0 ? s + 24 : s;
    // One opposing checker is enough to block the point, so this variant has no hits.
    if (opponentCount(position, target, side) == 0) exactMoves.push_back(moveOf(p, target, die));
  }
  // A die larger than the distance bears off when nothing else can be played. White on 4 and 1
  // with a 3 has 4>1, so bearing off from 1 is not offered.
  return exactMoves.empty() ? overMoves : exactMoves;
}

std::vector<Moves> legalTurns(const Position& position, Side side, const std::vector<int>& dice, Variant variant,
                              int headsUsed) {
  std::vector<Moves> recorded;
  visit(Node{dice, {}, position, headsUsed}, side, variant, recorded);

  std::size_t greatest = 0;
  for (const Moves& sequence : recorded) greatest = std::max(greatest, sequence.size());
  std::vector<Moves> longest;
  for (const Moves& sequence : recorded) {
    if (sequence.size() == greatest) longest.push_back(sequence);
  }

  const bool twoValues = dice.size() > 1 && std::set<int>(dice.begin(), dice.end()).size() >= 2;
  // When just one die can be played and the values differ, the larger is required; the smaller
  // counts if the larger has no move.
  if (greatest == 1 && twoValues) {
    const int largest = *std::max_element(dice.begin(), dice.end());
    const int smallest = *std::min_element(dice.begin(), dice.end());
    std::vector<Moves> kept;
    for (const Moves& sequence : longest) {
      if (sequence[0].die == largest) kept.push_back(sequence);
    }
    if (kept.empty()) {
      for (const Moves& sequence : longest) {
        if (sequence[0].die == smallest) kept.push_back(sequence);
      }
    }
    return kept;
  }
  return longest;
}

std::vector<Moves> distinctTurns(const Position& position, Side side, const std::vector<int>& dice,
                                 Variant variant, int headsUsed) {
  std::vector<Moves> result;
  std::set<std::string> seen;
  for (const Moves& sequence : legalTurns(position, side, dice, variant, headsUsed)) {
    if (seen.insert(positionKey(applyMoves(position, side, sequence))).second) result.push_back(sequence);
  }
  return result;
}

Position applyMoves(const Position& position, Side side, const Moves& moves) {
  Position result = position;
  for (const Move move : moves) result = applyMove(result, side, move);
  return result;
}

}  // namespace selvary::literal
