/*
 * Compares the fast turn generator with a literal one over many positions, rolls and head counts
 * in both variants. Both results are turned into text by the same function, so a mismatch reads as
 * moves and the order of turns is compared along with their content.
 */
#include <gtest/gtest.h>

#include "literal_rules.hpp"
#include "selvary/turns.hpp"
#include "test_support.hpp"

namespace selvary {
namespace {

std::vector<std::string> literalTexts(const std::vector<literal::Moves>& turns, Side side) {
  std::vector<std::string> texts;
  for (const literal::Moves& turn : turns) {
    MoveSequence moves;
    // Copying into the engine's own sequence type lets one describer serve both sides of the
    // comparison.
    for (const Move move : turn) moves.push_back(move);
    texts.push_back(testing::describe(moves, side));
  }
  return texts;
}

class FastAndLiteralAgree : public ::testing::TestWithParam<Variant> {};

TEST_P(FastAndLiteralAgree, OnReachablePositionsForEveryRoll) {
  const Variant variant = GetParam();
  const auto positions = testing::reachablePositions(variant, 1500, variant == Variant::Short ? 11u : 29u);
  // Dice order matters, since 3-1 and 1-3 can list the same play with its moves swapped.
  const auto rolls = testing::orderedRolls();
  for (const auto& [position, side] : positions) {
    for (const Dice& dice : rolls) {
      const std::vector<int> diceValues(dice.begin(), dice.end());
      for (const int headsUsed : {0, 1}) {
        const auto fast = legalTurns(position, side, dice, variant, headsUsed);
        const auto slow = literal::legalTurns(position, side, diceValues, variant, headsUsed);
        // ASSERT ends the test at the first mismatch, and the streamed key identifies the position
        // to reproduce.
        ASSERT_EQ(testing::describeAll(fast, side), literalTexts(slow, side))
            << positionKey(position) << " side " << side << " headsUsed " << headsUsed;
        // Compared on its own because the distinct search skips repeated subtrees, a path that
        // legalTurns does not take.
        const auto fastDistinct = distinctTurns(position, side, dice, variant, headsUsed);
        const auto slowDistinct = literal::distinctTurns(position, side, diceValues, variant, headsUsed);
        ASSERT_EQ(testing::describeAll(fastDistinct, side), literalTexts(slowDistinct, side))
            << positionKey(position) << " side " << side << " headsUsed " << headsUsed;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothVariants, FastAndLiteralAgree, ::testing::Values(Variant::Short, Variant::Long),
                         [](const auto& info) { return info.param == Variant::Short ? "Short" : "Long"; });

}  // namespace
}  // namespace selvary
