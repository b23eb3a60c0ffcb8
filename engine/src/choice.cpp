/*
 * Picks the computer's turn at three strengths from the distinct turns of a roll. chooseTurn draws
 * one at random at the easy level, ranks them by the static evaluation at the normal level, and at
 * the hard level hands lookAheadScore to bestTurnBy. lookAheadScore searches the opponent's end
 * positions for each of the 21 rolls, while WorstReply collects their scores as they are found. An
 * empty sequence comes back when the roll allows no turn.
 */
#include "selvary/choice.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "selvary/evaluation.hpp"
#include "selvary/position_set.hpp"
#include "selvary/turns.hpp"

namespace selvary {

Difficulty difficultyFromName(std::string_view name) {
  if (name == "easy") return Difficulty::Easy;
  if (name == "normal") return Difficulty::Normal;
  return Difficulty::Hard;
}

namespace {

std::array<DiceOutcome, 21> buildDiceOutcomes() {
  std::array<DiceOutcome, 21> outcomes{};
  std::size_t next = 0;
  for (int a = 1; a <= 6; ++a) {
    for (int b = a; b <= 6; ++b) {
      const auto low = static_cast<std::int8_t>(a);
      const auto high = static_cast<std::int8_t>(b);
      // Two different values can fall two ways in 36, a double only one; 15 rolls of 2/36 and 6 of
      // 1/36 make the weights sum to 1.
      outcomes[next++] = a == b ? DiceOutcome{Dice{low, low, low, low}, 1.0 / 36.0} : DiceOutcome{Dice{low, high}, 2.0 / 36.0};
    }
  }
  return outcomes;
}

// The opponent's worst reply for `side`, scored as each sequence is found:
// the least score per sequence length, and per die for single moves, so the
// longest-sequence and larger-die rules can be applied afterwards.
class WorstReply {
 public:
  WorstReply(Side side, Variant variant) : side_(side), variant_(variant) {
    // kNone means that no sequence of that length, or with that die, has been seen.
    leastByLength_.fill(kNone);
    leastSingleByDie_.fill(kNone);
  }

  void operator()(const MoveSequence& moves, const Position& end) {
    const int score = evaluatePosition(end, side_, variant_);
    int& least = leastByLength_[moves.size()];
    least = std::min(least, score);
    if (moves.size() == 1) {
      // Dice run from 1 to 6, so the seven slots are indexed by die and slot 0 stays unused.
      int& single = leastSingleByDie_[static_cast<std::size_t>(moves[0].die)];
      single = std::min(single, score);
    }
  }

  // False when the opponent has no reply at all.
  bool least(const TurnFilter& filter, int& score) const {
    // The loop ends one past the longest length recorded: with sequences of 1 and 2 moves it stops
    // at 3, and the decrement after it makes that 2.
    std::size_t longest = leastByLength_.size();
    while (longest > 0 && leastByLength_[longest - 1] == kNone) --longest;
    if (longest == 0) return false;
    --longest;
    // For a roll of 2 and 5, a lone move with the 5 rules out those with the 2, even if one of
    // them scores lower.
    if (longest == 1 && filter.appliesToSingles()) {
      const bool largestPlayed = leastSingleByDie_[static_cast<std::size_t>(filter.largest())] != kNone;
      score = leastSingleByDie_[static_cast<std::size_t>(filter.requiredSingleDie(largestPlayed))];
      return true;
    }
    score = leastByLength_[longest];
    return true;
  }

 private:
  static constexpr int kNone = std::numeric_limits<int>::max();
  Side side_;
  Variant variant_;
  std::array<int, 5> leastByLength_{};
  std::array<int, 7> leastSingleByDie_{};
};

std::size_t drawIndex(RandomSource& random, std::size_t count) {
  // The draw is below 1, so truncation stays below count: 0.6 with a count of 4 gives index 2. The
  // count must be above zero.
  return static_cast<std::size_t>(random() * static_cast<double>(count));
}

}  // namespace

const std::array<DiceOutcome, 21> DICE_OUTCOMES = buildDiceOutcomes();

std::vector<ScoredTurn> normalRanking(const Position& position, Side side, const Dice& dice, Variant variant) {
  std::vector<ScoredTurn> ranked;
  for (const Turn& turn : distinctTurnsWithEnds(position, side, dice, variant)) {
    ranked.push_back({evaluatePosition(turn.end, side, variant), turn.moves});
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const ScoredTurn& a, const ScoredTurn& b) { return a.score > b.score; });
  return ranked;
}

double lookAheadScore(const Position& position, Side side, const MoveSequence& candidate, Variant variant) {
  const Position after = applyMoves(position, side, candidate);
  if (after.off[side] == CHECKERS_PER_SIDE) return LAST_CHECKER_SCORE;
  const Side opponent = opponentOf(side);
  double total = 0;
  // One set serves all the rolls; searchEndPositions empties it before each use.
  PositionSet seen;
  for (const DiceOutcome& outcome : DICE_OUTCOMES) {
    WorstReply worst(side, variant);
    searchEndPositions(after, opponent, outcome.dice, variant, 0, seen, worst);
    int score = 0;
    // Without a reply the opponent passes, so the position is judged as the candidate left it.
    if (!worst.least(TurnFilter(outcome.dice), score)) score = evaluatePosition(after, side, variant);
    total += outcome.prob * score;
  }
  return total;
}

MoveSequence bestTurnBy(const Position& position, Side side, const Dice& dice, Variant variant,
                        const TurnScore& score) {
  const std::vector<MoveSequence> candidates = distinctTurns(position, side, dice, variant);
  if (candidates.empty()) return {};
  const MoveSequence* best = &candidates.front();
  double bestScore = -std::numeric_limits<double>::infinity();
  for (const MoveSequence& candidate : candidates) {
    const double s = score(candidate);
    // The strict comparison keeps the earliest of equal scores.
    if (s > bestScore) {
      best = &candidate;
      bestScore = s;
    }
  }
  return *best;
}

MoveSequence chooseTurn(const Position& position, Side side, const Dice& dice, Variant variant,
                        Difficulty difficulty, RandomSource& random) {
  switch (difficulty) {
    case Difficulty::Easy: {
      const std::vector<MoveSequence> candidates = distinctTurns(position, side, dice, variant);
      if (candidates.empty()) return {};
      return candidates[drawIndex(random, candidates.size())];
    }
    case Difficulty::Normal: {
      const std::vector<ScoredTurn> ranked = normalRanking(position, side, dice, variant);
      if (ranked.empty()) return {};
      // The first draw decides whether to stray and the second picks among the top three, which
      // include the best turn. With three or more candidates the best is thus played with chance
      // 0.65 + 0.35 / 3, about 0.77.
      if (random() < 0.35) return ranked[drawIndex(random, std::min<std::size_t>(3, ranked.size()))].moves;
      return ranked.front().moves;
    }
    case Difficulty::Hard:
      break;
  }
  return bestTurnBy(position, side, dice, variant, [&](const MoveSequence& candidate) {
    return lookAheadScore(position, side, candidate, variant);
  });
}

}  // namespace selvary
