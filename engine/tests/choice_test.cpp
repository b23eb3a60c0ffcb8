/*
 * Pins down how a turn is chosen at each difficulty: the exact moves, their scores and the number
 * of random draws used. Scripted sources stand in for real randomness, so each case knows which
 * draw leads to which turn. Fixed positions cover the individual rules first, and a parameterised
 * test then compares the engine with the literal implementation on many reachable positions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "literal_choice.hpp"
#include "selvary/choice.hpp"
#include "selvary/evaluation.hpp"
#include "selvary/turns.hpp"
#include "test_support.hpp"

namespace selvary {
namespace {

using testing::describe;
using testing::positionOf;

// Hands out the given draws and counts how many were taken.
struct ScriptedDraws {
  std::vector<double> values;
  std::size_t taken = 0;
  RandomSource source() {
    // The source points back at this object, so the object must outlive it and stay in place.
    // Drawing more values than were given makes at() throw, which fails the test.
    return [this] { return values.at(taken++); };
  }
};

// Plays as White. With the default empty draws, a level that asks for a random number throws, so
// the Hard cases also show that Hard draws nothing.
MoveSequence choose(const Position& position, const Dice& dice, Variant variant, Difficulty difficulty,
                    std::vector<double> draws = {}) {
  ScriptedDraws scripted{std::move(draws)};
  RandomSource random = scripted.source();
  return chooseTurn(position, WHITE, dice, variant, difficulty, random);
}

const Position shortStart = initialPosition(Variant::Short);
// White has twelve checkers in pairs on its home points and three on 10; Black has fourteen on 20
// and one on the bar.
const Position whiteHomeBlackOnBar = positionOf(
    {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {10, 3}, {20, -14}}, {0, 1});

TEST(DiceOutcomes, TwentyOneRollsSummingToOne) {
  double sum = 0;
  for (const DiceOutcome& outcome : DICE_OUTCOMES) sum += outcome.prob;
  // Six doubles at 1/36 and fifteen mixed rolls at 2/36 make 36/36; the tolerance absorbs rounding
  // in the sum.
  EXPECT_NEAR(sum, 1.0, 1e-12);
  EXPECT_EQ(DICE_OUTCOMES[0].dice, (Dice{1, 1, 1, 1}));
  EXPECT_EQ(DICE_OUTCOMES[1].dice, (Dice{1, 2}));
  // The order runs by lower die, then higher: indices 0 to 5 start with a 1, so index 6 is double
  // 2.
  EXPECT_EQ(DICE_OUTCOMES[6].dice, (Dice{2, 2, 2, 2}));
  EXPECT_EQ(DICE_OUTCOMES[19].dice, (Dice{5, 6}));
  EXPECT_EQ(DICE_OUTCOMES[20].dice, (Dice{6, 6, 6, 6}));
  EXPECT_EQ(DICE_OUTCOMES[0].prob, 1.0 / 36.0);
  EXPECT_EQ(DICE_OUTCOMES[1].prob, 2.0 / 36.0);
}

TEST(ChooseTurn, NoTurnGivesEmptyWithoutDrawing) {
  // White's bar checker would enter with a 6 on 24 - 6 = 18, where two black checkers block it, so
  // none of the four sixes can be played.
  const Position blocked =
      positionOf({{23, 1}, {12, 5}, {7, 3}, {5, 5}, {18, -2}, {16, -3}, {11, -5}, {0, -5}}, {1, 0});
  for (const Difficulty level : {Difficulty::Easy, Difficulty::Normal, Difficulty::Hard}) {
    ScriptedDraws scripted;
    RandomSource random = scripted.source();
    EXPECT_TRUE(chooseTurn(blocked, WHITE, Dice{6, 6, 6, 6}, Variant::Short, level, random).empty());
    EXPECT_EQ(scripted.taken, 0u);
  }
}

TEST(ChooseTurn, OneTurnIsReturnedAtEveryLevel) {
  const Position longStart = initialPosition(Variant::Long);
  for (const Difficulty level : {Difficulty::Easy, Difficulty::Normal, Difficulty::Hard}) {
    // After 23>17 the next 6 would land on Black's stack at 11, and a second checker may not leave
    // the head, so one move is the whole turn. The draws are there for levels that ask for them.
    EXPECT_EQ(describe(choose(longStart, Dice{6, 6, 6, 6}, Variant::Long, level, {0.9, 0.1, 0.9}), WHITE), "23>17(6)");
  }
}

TEST(ChooseTurn, ShortStartThreeOne) {
  EXPECT_EQ(distinctTurns(shortStart, WHITE, Dice{3, 1}, Variant::Short).size(), 16u);
  EXPECT_EQ(describe(choose(shortStart, Dice{3, 1}, Variant::Short, Difficulty::Hard), WHITE), "7>4(3) 5>4(1)");
  // The same play with the dice swapped: moves are listed in the order of the dice.
  EXPECT_EQ(describe(choose(shortStart, Dice{1, 3}, Variant::Short, Difficulty::Hard), WHITE), "5>4(1) 7>4(3)");

  const auto ranked = normalRanking(shortStart, WHITE, Dice{3, 1}, Variant::Short);
  // The best turn saves 4 pips (24) and holds five made points (20), giving 44. The next three
  // each leave one blot and four made points, 24 + 16 - 15 = 25, so their order also checks that
  // ties stay in generation order.
  const std::pair<int, const char*> expectedHead[] = {
      {44, "7>4(3) 5>4(1)"}, {25, "5>2(3) 2>1(1)"}, {25, "7>4(3) 4>3(1)"}, {25, "12>9(3) 9>8(1)"}};
  for (std::size_t i = 0; i < std::size(expectedHead); ++i) {
    EXPECT_EQ(ranked[i].score, expectedHead[i].first) << i;
    EXPECT_EQ(describe(ranked[i].moves, WHITE), expectedHead[i].second) << i;
  }
}

TEST(ChooseTurn, NormalDrawsASecondTimeOnlyBelowThreshold) {
  struct DrawCase {
    std::vector<double> draws;
    std::size_t taken;
    const char* expected;
  };
  // A first draw of 0.35 is not below the threshold, so the best turn is played at once. Below it,
  // the second draw picks among the top three: 0.34 * 3 = 1.02 gives index 1, and 0.99 * 3 = 2.97
  // gives index 2.
  const DrawCase cases[] = {
      {{0.35}, 1, "7>4(3) 5>4(1)"},
      {{0.9}, 1, "7>4(3) 5>4(1)"},
      {{0.34, 0.0}, 2, "7>4(3) 5>4(1)"},
      {{0.34, 0.34}, 2, "5>2(3) 2>1(1)"},
      {{0.1, 0.99}, 2, "7>4(3) 4>3(1)"},
  };
  for (const DrawCase& c : cases) {
    ScriptedDraws scripted{c.draws};
    RandomSource random = scripted.source();
    EXPECT_EQ(describe(chooseTurn(shortStart, WHITE, Dice{3, 1}, Variant::Short, Difficulty::Normal, random), WHITE),
              c.expected);
    // Overdrawing already throws, so this check is what catches a draw that was skipped.
    EXPECT_EQ(scripted.taken, c.taken);
  }
}

TEST(ChooseTurn, EasyPicksByOneDraw) {
  const auto candidates = distinctTurns(shortStart, WHITE, Dice{3, 1}, Variant::Short);
  for (const double u : {0.0, 0.5, 0.999}) {
    // With 16 candidates, 0.5 picks index 8 and 0.999 gives 15.98, which floors to the last index,
    // 15.
    const auto expected = candidates[static_cast<std::size_t>(std::floor(u * 16))];
    EXPECT_EQ(choose(shortStart, Dice{3, 1}, Variant::Short, Difficulty::Easy, {u}), expected) << u;
  }
}

TEST(ChooseTurn, ShortStartSixFive) {
  // Hard prefers the turn that Normal ranks third, because it weighs Black's replies and not just
  // the position reached.
  EXPECT_EQ(describe(choose(shortStart, Dice{6, 5}, Variant::Short, Difficulty::Hard), WHITE), "23>17(6) 17>12(5)");
  const auto ranked = normalRanking(shortStart, WHITE, Dice{6, 5}, Variant::Short);
  EXPECT_EQ(describe(ranked[0].moves, WHITE), "7>1(6) 12>7(5)");
  EXPECT_EQ(describe(ranked[1].moves, WHITE), "12>6(6) 12>7(5)");
  EXPECT_EQ(describe(ranked[2].moves, WHITE), "23>17(6) 17>12(5)");
  // Each turn saves 11 pips (66) and leaves one blot. The first two keep four made points, 66 + 16
  // - 15 = 67; running from 23 keeps three, 66 + 12 - 15 = 63.
  EXPECT_EQ(ranked[0].score, 67);
  EXPECT_EQ(ranked[1].score, 67);
  EXPECT_EQ(ranked[2].score, 63);
}

TEST(ChooseTurn, HardAvoidsTheBlotThatCanBeHit) {
  const auto candidates = distinctTurns(whiteHomeBlackOnBar, WHITE, Dice{6, 5}, Variant::Short);
  ASSERT_EQ(testing::describeAll(candidates, WHITE),
            (std::vector<std::string>{"10>4(6) 5>0(5)", "10>4(6) 10>5(5)"}));
  const auto ranked = normalRanking(whiteHomeBlackOnBar, WHITE, Dice{6, 5}, Variant::Short);
  // Both turns leave one blot and six made points, so the plain score cannot separate them and
  // generation order decides.
  EXPECT_EQ(ranked[0].score, 121);
  EXPECT_EQ(ranked[1].score, 121);
  EXPECT_EQ(describe(ranked[0].moves, WHITE), "10>4(6) 5>0(5)");
  // The blot on 5 can be hit by a black 6 from the bar, which pulls the average below 121.
  EXPECT_NEAR(lookAheadScore(whiteHomeBlackOnBar, WHITE, candidates[0], Variant::Short), 63.64, 0.01);
  // All six entry points are held by at least two white checkers, so Black never has a reply and
  // every roll leaves 121.
  EXPECT_NEAR(lookAheadScore(whiteHomeBlackOnBar, WHITE, candidates[1], Variant::Short), 121, 1e-9);
  EXPECT_EQ(describe(choose(whiteHomeBlackOnBar, Dice{6, 5}, Variant::Short, Difficulty::Hard), WHITE),
            "10>4(6) 10>5(5)");
}

TEST(ChooseTurn, BearingOffTheLastCheckerWins) {
  // Thirteen white checkers are already off, so only a turn that bears off both remaining ones
  // ends the game.
  const Position lastTwo = positionOf({{0, 1}, {3, 1}, {20, -15}}, {0, 0}, {13, 0});
  const auto candidates = distinctTurns(lastTwo, WHITE, Dice{4, 1}, Variant::Short);
  ASSERT_EQ(testing::describeAll(candidates, WHITE).at(1), "3>off(4) 0>off(1)");
  EXPECT_LT(lookAheadScore(lastTwo, WHITE, candidates[0], Variant::Short), 2000);
  // A finished game gets a fixed score with no look-ahead, far above the bound checked for the
  // other turn.
  EXPECT_EQ(lookAheadScore(lastTwo, WHITE, candidates[1], Variant::Short), LAST_CHECKER_SCORE);
  EXPECT_EQ(choose(lastTwo, Dice{4, 1}, Variant::Short, Difficulty::Hard), candidates[1]);
}

TEST(ChooseTurn, UnknownLevelNamesPlayAsHard) {
  EXPECT_EQ(difficultyFromName("easy"), Difficulty::Easy);
  EXPECT_EQ(difficultyFromName("normal"), Difficulty::Normal);
  EXPECT_EQ(difficultyFromName("hard"), Difficulty::Hard);
  // Any unrecognised name falls back to Hard.
  EXPECT_EQ(difficultyFromName("expert"), Difficulty::Hard);
}

// Both results must share a type before they can be compared directly.
literal::Moves asLiteral(const MoveSequence& moves) { return literal::Moves(moves.begin(), moves.end()); }

class FastAndLiteralChoiceAgree : public ::testing::TestWithParam<Variant> {};

TEST_P(FastAndLiteralChoiceAgree, OnReachablePositions) {
  const Variant variant = GetParam();
  const auto positions = testing::reachablePositions(variant, 200, variant == Variant::Short ? 5u : 7u);
  // A fixed engine gives the same dice on each run with the same library.
  std::mt19937 engine(99);
  RandomSource random = [&engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(engine); };
  for (const auto& [position, side] : positions) {
    const Dice dice = rollDice(random);
    const std::vector<int> values(dice.begin(), dice.end());
    // Hard draws nothing, so this constant only fills the parameter.
    RandomSource unused = [] { return 0.0; };
    const MoveSequence fast = chooseTurn(position, side, dice, variant, Difficulty::Hard, unused);
    const literal::Moves slow = literal::chooseTurn(position, side, values, variant, Difficulty::Hard, unused);
    ASSERT_EQ(asLiteral(fast), slow) << positionKey(position) << " side " << side;
    for (const MoveSequence& candidate : distinctTurns(position, side, dice, variant)) {
      // Compared exactly, not within a tolerance, so the engine has to add up the outcomes in a
      // way that rounds like the literal sum.
      ASSERT_EQ(lookAheadScore(position, side, candidate, variant),
                literal::lookAheadScore(position, side, asLiteral(candidate), variant))
          << positionKey(position) << " side " << side << " " << describe(candidate, side);
    }

    const auto fastRanking = normalRanking(position, side, dice, variant);
    const auto slowRanking = literal::normalRanking(position, side, values, variant);
    // Sizes are asserted first because the loop indexes both lists with one counter.
    ASSERT_EQ(fastRanking.size(), slowRanking.size());
    for (std::size_t i = 0; i < fastRanking.size(); ++i) {
      ASSERT_EQ(fastRanking[i].score, slowRanking[i].score);
      // Equal scores alone would not reveal ties listed in a different order, so the moves are
      // compared too.
      ASSERT_EQ(asLiteral(fastRanking[i].moves), slowRanking[i].moves);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothVariants, FastAndLiteralChoiceAgree, ::testing::Values(Variant::Short, Variant::Long),
                         [](const auto& info) { return info.param == Variant::Short ? "Short" : "Long"; });

}  // namespace
}  // namespace selvary
