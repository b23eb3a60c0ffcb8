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
  twoValues_ = dice.size() > 1 && largest_ != smallest_;
}

int TurnFilter::requiredSingleDie(bool largestPlayed) const {
  if (!twoValues_) return 0;
  return largestPlayed ? largest_ : smallest_;
}

std::vector<Turn> legalTurnsWithEnds(const Position& position, Side side, const Dice& dice, Variant variant,
                                     int headsUsed) {
  std::vector<Turn> turns;
  std::size_t longest = 0;
  searchTurns(position, side, dice, variant, headsUsed, [&](const MoveSequence& moves, const Position& end) {
    if (moves.size() < longest) return;
    if (moves.size() > longest) {
      longest = moves.size();
      turns.clear();
    }
    turns.push_back(Turn{moves, end});
  });
  const TurnFilter filter(dice);
  if (longest == 1 && filter.appliesToSingles()) {
    bool largestPlayed = false;
    for (const Turn& turn : turns) largestPlayed = largestPlayed || turn.moves[0].die == filter.largest();
    const int required = filter.requiredSingleDie(largestPlayed);
    std::erase_if(turns, [required](const Turn& turn) { return turn.moves[0].die != required; });
  }
  return turns;
}


void keepFirstPerEnd(std::vector<Turn>& turns) {
  PositionSet seen(turns.size());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < turns.size(); ++i) {
    if (!seen.insert(turns[i].end)) continue;
    if (kept != i) turns[kept] = turns[i];
    ++kept;
  }
  turns.resize(kept);
}

std::vector<Turn> distinctTurnsWithEnds(const Position& position, Side side, const Dice& dice, Variant variant,
                                        int headsUsed) {
  std::vector<Turn> turns = legalTurnsWithEnds(position, side, dice, variant, headsUsed);
  keepFirstPerEnd(turns);
  return turns;
}

namespace {

std::vector<MoveSequence> sequencesOf(const std::vector<Turn>& turns) {
  std::vector<MoveSequence> sequences;
  sequences.reserve(turns.size());
  for (const Turn& turn : turns) sequences.push_back(turn.moves);
  return sequences;
}

}  // namespace

std::vector<MoveSequence> legalTurns(const Position& position, Side side, const Dice& dice, Variant variant,
                                     int headsUsed) {
  return sequencesOf(legalTurnsWithEnds(position, side, dice, variant, headsUsed));
}

std::vector<MoveSequence> distinctTurns(const Position& position, Side side, const Dice& dice, Variant variant,
                                        int headsUsed) {
  return sequencesOf(distinctTurnsWithEnds(position, side, dice, variant, headsUsed));
}

}  // namespace selvary
