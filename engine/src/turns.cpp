/*
 * Reduces searched move sequences to the legal turns. The search hands each sequence and its end
 * position to a collector, which keeps the longest ones; taking the result then applies the
 * larger-die rule. The distinct functions go further and keep one turn per end position. Order of
 * discovery is preserved throughout, so the first of several equal turns is the one that survives.
 */
#include "selvary/turns.hpp"

#include "selvary/position_set.hpp"

namespace selvary {

TurnFilter::TurnFilter(const Dice& dice) {
  if (dice.empty()) return;
  largest_ = smallest_ = dice[0];
  for (const int value : dice) {
    if (value > largest_) largest_ = value;
    if (value < smallest_) smallest_ = value;
  }
  // Doubles and single dice leave nothing to choose between, so the larger-die rule is off for
  // them.
  twoValues_ = dice.size() > 1 && largest_ != smallest_;
}

// With 6 and 5, the answer is 6 if some turn plays the 6, otherwise 5. Zero means no die is
// required.
int TurnFilter::requiredSingleDie(bool largestPlayed) const {
  if (!twoValues_) return 0;
  return largestPlayed ? largest_ : smallest_;
}

namespace {

// The recorded turns that the longest-sequence and larger-die rules keep, in order.
class LongestTurns {
 public:
  void operator()(const MoveSequence& moves, const Position& end) {
    if (moves.size() < longest_) return;
    // A longer sequence discards all shorter ones found so far: lengths 1, 2, 1, 2 leave the two
    // of length 2.
    if (moves.size() > longest_) {
      longest_ = moves.size();
      turns_.clear();
    }
    turns_.push_back(Turn{moves, end});
  }

  std::vector<Turn> take(const Dice& dice) {
    const TurnFilter filter(dice);
    if (longest_ == 1 && filter.appliesToSingles()) {
      bool largestPlayed = false;
      // Every turn is examined before any is erased, because a single playable larger die rules
      // out all the smaller ones.
      for (const Turn& turn : turns_) largestPlayed = largestPlayed || turn.moves[0].die == filter.largest();
      const int required = filter.requiredSingleDie(largestPlayed);
      std::erase_if(turns_, [required](const Turn& turn) { return turn.moves[0].die != required; });
    }
    return std::move(turns_);
  }

 private:
  std::vector<Turn> turns_;
  std::size_t longest_ = 0;
};

std::vector<Turn> legalTurnsWithEnds(const Position& position, Side side, const Dice& dice, Variant variant,
                                     int headsUsed) {
  LongestTurns longest;
  searchTurns(position, side, dice, variant, headsUsed, longest);
  return longest.take(dice);
}

// Keeps the first turn of each end position, in order.
void keepFirstPerEnd(std::vector<Turn>& turns, PositionSet& seen) {
  // The set may still hold entries from the search, which would make valid ends look repeated.
  seen.clear();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < turns.size(); ++i) {
    if (!seen.insert(turns[i].end)) continue;
    // Compacts in place; kept never passes i, so no unread turn is overwritten.
    if (kept != i) turns[kept] = turns[i];
    ++kept;
  }
  turns.resize(kept);
}

std::vector<MoveSequence> sequencesOf(const std::vector<Turn>& turns) {
  std::vector<MoveSequence> sequences;
  sequences.reserve(turns.size());
  for (const Turn& turn : turns) sequences.push_back(turn.moves);
  return sequences;
}

}  // namespace

// A subtree met again only repeats end positions already found first in its
// earlier copy, so it is skipped before the merge.
std::vector<Turn> distinctTurnsWithEnds(const Position& position, Side side, const Dice& dice, Variant variant,
                                        int headsUsed) {
  PositionSet seen;
  LongestTurns longest;
  searchEndPositions(position, side, dice, variant, headsUsed, seen, longest);
  std::vector<Turn> turns = longest.take(dice);
  // Merging has to follow take, or a turn that the rules discard could claim an end position and
  // push out a legal turn.
  keepFirstPerEnd(turns, seen);
  return turns;
}

// Keeps turns that reach the same end by different moves, which click handling needs to offer each
// possible first move.
std::vector<MoveSequence> legalTurns(const Position& position, Side side, const Dice& dice, Variant variant,
                                     int headsUsed) {
  return sequencesOf(legalTurnsWithEnds(position, side, dice, variant, headsUsed));
}

std::vector<MoveSequence> distinctTurns(const Position& position, Side side, const Dice& dice, Variant variant,
                                        int headsUsed) {
  return sequencesOf(distinctTurnsWithEnds(position, side, dice, variant, headsUsed));
}

}  // namespace selvary
