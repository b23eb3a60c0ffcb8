#include "selvary/turns.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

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

namespace {

std::uint64_t hashPosition(const Position& position) {
  static_assert(sizeof(Position) == 28);
  std::uint64_t words[4] = {0, 0, 0, 0};
  std::memcpy(words, &position, sizeof(Position));
  std::uint64_t hash = 0x9E3779B97F4A7C15ull;
  for (const std::uint64_t word : words) {
    hash ^= word;
    hash *= 0xBF58476D1CE4E5B9ull;
    hash ^= hash >> 31;
  }
  return hash;
}

}  // namespace

void keepFirstPerEnd(std::vector<Turn>& turns) {
  if (turns.size() < 2) return;
  const std::size_t slotCount = std::bit_ceil(turns.size() * 2);
  std::vector<std::int32_t> slots(slotCount, -1);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < turns.size(); ++i) {
    std::size_t slot = hashPosition(turns[i].end) & (slotCount - 1);
    bool seen = false;
    while (slots[slot] >= 0) {
      if (turns[static_cast<std::size_t>(slots[slot])].end == turns[i].end) {
        seen = true;
        break;
      }
      slot = (slot + 1) & (slotCount - 1);
    }
    if (seen) continue;
    if (kept != i) turns[kept] = turns[i];
    slots[slot] = static_cast<std::int32_t>(kept);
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
