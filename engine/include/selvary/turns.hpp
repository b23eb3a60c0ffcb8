#pragma once

#include <vector>

#include "selvary/dice.hpp"
#include "selvary/moves.hpp"
#include "selvary/position_set.hpp"
#include "selvary/position.hpp"
#include "selvary/small_list.hpp"

namespace selvary {

// A turn together with the position it ends in.
struct Turn {
  MoveSequence moves;
  Position end;
};

inline constexpr int LONG_HEAD_LIMIT = 1;

namespace detail {

struct VisitEveryNode {
  bool operator()(const Position&, const Dice&, const MoveSequence&, int) const { return true; }
};

template <typename Visitor, typename Guard>
void searchNode(const Position& position, Side side, const Dice& dice, Variant variant, int headsUsed,
                MoveSequence& sequence, Visitor& visit, Guard& guard) {
  if (dice.empty()) {
    visit(static_cast<const MoveSequence&>(sequence), position);
    return;
  }
  bool anyMove = false;
  for (std::size_t i = 0; i < dice.size(); ++i) {
    const int value = dice[i];
    bool triedBefore = false;
    for (std::size_t j = 0; j < i; ++j) triedBefore = triedBefore || dice[j] == value;
    if (triedBefore) continue;
    const MoveList moves = variant == Variant::Short
                               ? shortMovesForDie(position, side, value)
                               : longMovesForDie(position, side, value, headsUsed < LONG_HEAD_LIMIT);
    if (moves.empty()) continue;
    anyMove = true;
    Dice rest = dice;
    rest.eraseAt(i);
    for (const Move move : moves) {
      sequence.push_back(move);
      const int heads = headsUsed + (variant == Variant::Long && isHeadMove(move, side, variant) ? 1 : 0);
      const Position next = applyMove(position, side, move);
      if (guard(next, rest, sequence, heads)) searchNode(next, side, rest, variant, heads, sequence, visit, guard);
      sequence.pop_back();
    }
  }
  if (!anyMove && !sequence.empty()) visit(static_cast<const MoveSequence&>(sequence), position);
}

}  // namespace detail

// Visits every sequence the depth-first search records, in search order and
// before the longest-sequence and larger-die rules are applied:
// visit(const MoveSequence&, const Position& end).
template <typename Visitor>
void searchTurns(const Position& position, Side side, const Dice& dice, Variant variant, int headsUsed,
                 Visitor&& visit) {
  MoveSequence sequence;
  detail::VisitEveryNode everyNode;
  detail::searchNode(position, side, dice, variant, headsUsed, sequence, visit, everyNode);
}

// Like searchTurns, but a node whose position, depth, dice left and head
// allowance were met before is not searched again: each end position is
// visited once for each length (and, for single moves, each die), which is
// all that a caller who only judges end positions needs. `seen` is emptied first.
template <typename Visitor>
void searchEndPositions(const Position& position, Side side, const Dice& dice, Variant variant, int headsUsed,
                        PositionSet& seen, Visitor&& visit) {
  // The node's tag tells the dice left only for rolls and what is left of them.
  bool oneValue = true;
  for (const int value : dice) oneValue = oneValue && value == dice[0];
  if (!oneValue && dice.size() > 2) return searchTurns(position, side, dice, variant, headsUsed, visit);
  seen.clear();
  MoveSequence sequence;
  auto firstVisit = [&seen, variant](const Position& next, const Dice& rest, const MoveSequence& moves, int heads) {
    const bool headOpen = variant == Variant::Short || heads < LONG_HEAD_LIMIT;
    const int dieLeft = rest.size() == 1 ? rest[0] : 0;
    const auto tag = static_cast<std::uint8_t>(moves.size() | dieLeft << 3 | (headOpen ? 0 : 1) << 6);
    return seen.insert(next, tag);
  };
  detail::searchNode(position, side, dice, variant, headsUsed, sequence, visit, firstVisit);
}

// Which recorded sequences the longest-sequence and larger-die rules keep.
class TurnFilter {
 public:
  explicit TurnFilter(const Dice& dice);

  // The die a lone move must spend once the greatest length is known to be
  // 1, or 0 when any die may: the largest if some sequence spends it, else
  // the smallest.
  int requiredSingleDie(bool largestPlayed) const;
  bool appliesToSingles() const { return twoValues_; }
  int largest() const { return largest_; }
  int smallest() const { return smallest_; }

 private:
  bool twoValues_ = false;
  int largest_ = 0;
  int smallest_ = 0;
};

std::vector<MoveSequence> legalTurns(const Position& position, Side side, const Dice& dice, Variant variant,
                                     int headsUsed = 0);
std::vector<MoveSequence> distinctTurns(const Position& position, Side side, const Dice& dice, Variant variant,
                                        int headsUsed = 0);

// distinctTurns with the end position of each turn.
std::vector<Turn> distinctTurnsWithEnds(const Position& position, Side side, const Dice& dice, Variant variant,
                                        int headsUsed = 0);

}  // namespace selvary
