/*
 * Chooses turns in the most direct way, as a reference for the engine's faster code. Each
 * candidate is replayed from the starting position and each reply is enumerated in full. The score
 * function is the engine's own, so comparisons exercise the search and the choice, not the scoring
 * formula.
 */
#include "literal_choice.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "selvary/evaluation.hpp"

namespace selvary::literal {

std::vector<ScoredMoves> normalRanking(const Position& position, Side side, const std::vector<int>& dice,
                                       Variant variant) {
  std::vector<ScoredMoves> ranked;
  for (const Moves& candidate : distinctTurns(position, side, dice, variant, 0)) {
    ranked.push_back({evaluatePosition(applyMoves(position, side, candidate), side, variant), candidate});
  }
  // Stable, so turns with equal scores stay in generation order, which the comparison relies on.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const ScoredMoves& a, const ScoredMoves& b) { return a.score > b.score; });
  return ranked;
}

double lookAheadScore(const Position& position, Side side, const Moves& candidate, Variant variant) {
  const Position after = applyMoves(position, side, candidate);
  // With all 15 checkers off there is no reply to consider.
  if (after.off[side] == 15) return 20000;
  const Side opponent = opponentOf(side);
  double total = 0;
  for (const DiceOutcome& outcome : DICE_OUTCOMES) {
    const std::vector<int> dice(outcome.dice.begin(), outcome.dice.end());
    const std::vector<Moves> replies = distinctTurns(after, opponent, dice, variant, 0);
    if (replies.empty()) {
      // An opponent who cannot move leaves the position as it is, and the roll still counts with
      // its full probability.
      total += outcome.prob * evaluatePosition(after, side, variant);
      continue;
    }
    int smallest = std::numeric_limits<int>::max();
    for (const Moves& reply : replies) {
      // The opponent is taken to pick the reply that is worst for side, so scores stay in side's
      // view and the minimum is kept.
      smallest = std::min(smallest, evaluatePosition(applyMoves(after, opponent, reply), side, variant));
    }
    total += outcome.prob * smallest;
  }
  return total;
}

Moves chooseTurn(const Position& position, Side side, const std::vector<int>& dice, Variant variant,
                 Difficulty difficulty, RandomSource& random) {
  const std::vector<Moves> candidates = distinctTurns(position, side, dice, variant, 0);
  if (candidates.empty()) return {};
  const double n = static_cast<double>(candidates.size());
  // Needs a draw below 1, or the index would equal n.
  if (difficulty == Difficulty::Easy) return candidates[static_cast<std::size_t>(std::floor(random() * n))];
  if (difficulty == Difficulty::Normal) {
    const std::vector<ScoredMoves> ranked = normalRanking(position, side, dice, variant);
    // The first draw decides whether to stray from the best turn, the second picks among the top
    // three, or among two if only two exist.
    if (random() < 0.35) {
      const double k = std::min(3.0, n);
      return ranked[static_cast<std::size_t>(std::floor(random() * k))].moves;
    }
    return ranked[0].moves;
  }
  Moves best = candidates[0];
  double bestScore = -std::numeric_limits<double>::infinity();
  for (const Moves& candidate : candidates) {
    const double score = lookAheadScore(position, side, candidate, variant);
    // Strictly greater, so the earliest of equally good candidates wins.
    if (score > bestScore) {
      best = candidate;
      bestScore = score;
    }
  }
  return best;
}

}  // namespace selvary::literal
