/*
 * Pins down how a position is stored and changed, from the text key and pip counts to hits, entry
 * from the bar and bearing off. Boards come from positionOf or are edited by hand, go through
 * applyMove or applyMoves, and are compared by field or by key. The dice tests feed rollDice fixed
 * numbers first and then run it on its own source.
 */
#include <gtest/gtest.h>

#include "selvary/dice.hpp"
#include "selvary/position.hpp"
#include "test_support.hpp"

namespace selvary {
namespace {

using testing::positionOf;

TEST(Position, StartingPositionsHaveTheirKeysAndPipCounts) {
  const Position shortStart = initialPosition(Variant::Short);
  EXPECT_EQ(positionKey(shortStart), "-2,0,0,0,0,5,0,3,0,0,0,-5,5,0,0,0,-3,0,-5,0,0,0,0,2|0,0|0,0");
  // White's checkers on 5, 7, 12 and 23 give 5*6 + 3*8 + 5*13 + 2*24 = 167.
  EXPECT_EQ(pipCount(shortStart, WHITE, Variant::Short), 167);
  EXPECT_EQ(pipCount(shortStart, BLACK, Variant::Short), 167);

  const Position longStart = initialPosition(Variant::Long);
  EXPECT_EQ(positionKey(longStart), "0,0,0,0,0,0,0,0,0,0,0,-15,0,0,0,0,0,0,0,0,0,0,0,15|0,0|0,0");
  EXPECT_EQ(pipCount(longStart, WHITE, Variant::Long), 360);
  EXPECT_EQ(pipCount(longStart, BLACK, Variant::Long), 360);
}

TEST(Position, HitSendsTheLoneCheckerToTheBar) {
  Position position = initialPosition(Variant::Short);
  position.points[0] = -1;
  position.points[2] = -1;
  EXPECT_EQ(pipCount(position, BLACK, Variant::Short), 165);

  const Position after = applyMove(position, WHITE, Move{7, 2, 5});
  EXPECT_EQ(after.points[2], 1);
  EXPECT_EQ(after.points[7], 2);
  EXPECT_EQ(after.bar, (std::array<std::int8_t, 2>{0, 1}));
  // The hit checker had 22 pips left and has 25 from the bar: 165 - 22 + 25 = 168.
  EXPECT_EQ(pipCount(after, BLACK, Variant::Short), 168);
  EXPECT_EQ(pipCount(after, WHITE, Variant::Short), 162);
  EXPECT_EQ(position.points[2], -1) << "the input position must not change";
}

TEST(Position, BlackEntersFromTheBarAndHits) {
  // In the move below, 24 is black's index for the bar, and a 4 enters on 3.
  const Position position = positionOf({{3, 1}, {23, 14}, {11, -14}}, {0, 1});
  const Position after = applyMove(position, BLACK, Move{24, 3, 4});
  EXPECT_EQ(after.bar[BLACK], 0);
  EXPECT_EQ(after.bar[WHITE], 1);
  EXPECT_EQ(after.points[3], -1);
}

TEST(Position, BorneOffCheckersCountInTheTray) {
  // As a target, -1 is white's tray; the 13 already there and this checker make 14.
  const Position after = applyMove(positionOf({{1, 2}}, {0, 0}, {13, 0}), WHITE, Move{1, -1, 6});
  EXPECT_EQ(after.points[1], 1);
  EXPECT_EQ(after.off[WHITE], 14);
}

TEST(Position, BlackPipDistanceInLongWrapsRoundTheBoard) {
  // Distance is the point minus 11 from 12 upwards and the point plus 13 below it, so 23 gives 12
  // and 0 gives 13.
  const std::pair<int, int> cases[] = {{12, 1}, {17, 6}, {18, 7}, {23, 12}, {0, 13}, {11, 24}};
  for (const auto& [point, distance] : cases) {
    EXPECT_EQ(pipDistance(BLACK, point, Variant::Long), distance) << "point " << point;
  }
}

TEST(Position, AllHome) {
  EXPECT_FALSE(allHome(positionOf({{0, 14}}, {1, 0}), WHITE, Variant::Short)) << "a checker on the bar";
  EXPECT_TRUE(allHome(positionOf({}, {0, 0}, {15, 0}), WHITE, Variant::Short)) << "all borne off";
  EXPECT_TRUE(allHome(positionOf({{12, -10}, {17, -5}}), BLACK, Variant::Long));
  // Black's home in long is 12 to 17, so a single checker on 20, 11 or 0 is enough to fail.
  EXPECT_FALSE(allHome(positionOf({{12, -10}, {17, -4}, {20, -1}}), BLACK, Variant::Long));
  EXPECT_FALSE(allHome(positionOf({{12, -10}, {17, -4}, {11, -1}}), BLACK, Variant::Long));
  EXPECT_FALSE(allHome(positionOf({{12, -10}, {17, -4}, {0, -1}}), BLACK, Variant::Long));
  EXPECT_TRUE(allHome(positionOf({{18, -15}}), BLACK, Variant::Short));
}

TEST(Position, HasBorneOffAllOnlyAtFifteen) {
  EXPECT_FALSE(hasBorneOffAll(positionOf({{0, 1}}, {0, 0}, {14, 0}), WHITE));
  EXPECT_TRUE(hasBorneOffAll(positionOf({}, {0, 0}, {15, 0}), WHITE));
  EXPECT_FALSE(hasBorneOffAll(positionOf({}, {0, 0}, {15, 0}), BLACK));
}

TEST(Position, ApplyMovesAndCloneLeaveTheInputAlone) {
  const Position start = initialPosition(Variant::Short);
  EXPECT_EQ(applyMoves(start, WHITE, MoveSequence{}), start);
  Position copy = clonePosition(start);
  copy.points[0] = 7;
  copy.bar[0] = 1;
  EXPECT_EQ(start.points[0], -2);
  EXPECT_EQ(start.bar[0], 0);
  // Both moves end on 4, which must then hold two: the second move has to build on the board left
  // by the first.
  EXPECT_EQ(positionKey(applyMoves(start, WHITE, MoveSequence{Move{7, 4, 3}, Move{5, 4, 1}})),
            "-2,0,0,0,2,4,0,2,0,0,0,-5,5,0,0,0,-3,0,-5,0,0,0,0,2|0,0|0,0");
}

TEST(Position, SideNamesAreRussian) {
  EXPECT_EQ(sideName(WHITE), "Белые");
  EXPECT_EQ(sideName(BLACK), "Чёрные");
}

RandomSource scripted(std::vector<double> values) {
  // The place in the list lives in the closure and moves on with each call, so the list must hold
  // as many numbers as the test draws.
  return [values = std::move(values), next = std::size_t{0}]() mutable { return values[next++]; };
}

TEST(Dice, RollKeepsTheDrawnOrderAndDoublesGiveFour) {
  // The expected faces fit 1 + floor(6u): 0.34 gives 2.04 and so a 3, 0.7 gives 4.2 and so a 5.
  RandomSource threeThenFive = scripted({0.34, 0.7});
  EXPECT_EQ(rollDice(threeThenFive), (Dice{3, 5}));
  RandomSource fiveThenThree = scripted({0.7, 0.34});
  EXPECT_EQ(rollDice(fiveThenThree), (Dice{5, 3}));
  RandomSource twoFours = scripted({0.5, 0.6});
  EXPECT_EQ(rollDice(twoFours), (Dice{4, 4, 4, 4}));
  RandomSource edges = scripted({0.0, 0.9999999999});
  EXPECT_EQ(rollDice(edges), (Dice{1, 6}));
}

TEST(Dice, SystemRandomStaysInRange) {
  for (int i = 0; i < 10000; ++i) {
    const Dice dice = rollDice();
    ASSERT_TRUE(dice.size() == 2 || dice.size() == 4);
    for (const int value : dice) ASSERT_TRUE(value >= 1 && value <= 6);
  }
}

TEST(Dice, PlayingADieRemovesItsFirstEntry) {
  EXPECT_EQ(withoutDie(Dice{6, 5}, 5), (Dice{6}));
  EXPECT_EQ(withoutDie(Dice{4, 4, 4, 4}, 4), (Dice{4, 4, 4}));
}

}  // namespace
}  // namespace selvary
