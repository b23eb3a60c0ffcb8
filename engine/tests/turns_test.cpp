/*
 * Checks the enumeration of whole turns against lists written as text, including the order in
 * which turns are found. Table rows run through legalTurns, which keeps different ways to the same
 * end, and distinctTurns, which keeps the first of them. Two more tests cover the empty results
 * and the end positions that distinctTurnsWithEnds delivers.
 */
#include <gtest/gtest.h>

#include "selvary/turns.hpp"
#include "test_support.hpp"

namespace selvary {
namespace {

using testing::describeAll;
using testing::positionOf;
using Texts = std::vector<std::string>;

// A list {""} expects one turn without moves, while {} switches the check off.
struct TurnCase {
  const char* name;
  Position position;
  Side side;
  Dice dice;
  Variant variant;
  int headsUsed;
  Texts legal;     // empty: not checked here
  Texts distinct;  // empty: not checked here
};

const Position shortStart = initialPosition(Variant::Short);
const Position longStart = initialPosition(Variant::Long);
const Position longHeadLeft = positionOf({{23, 14}, {17, 1}, {11, -15}});
// A 6 cannot enter, as two black checkers hold 18; a 5 enters on 19.
const Position shortWhiteOnBar =
    positionOf({{23, 1}, {12, 5}, {7, 3}, {5, 5}, {18, -2}, {16, -3}, {11, -5}, {0, -5}}, {1, 0});
const Position shortBearOff = positionOf({{4, 1}, {1, 1}, {20, -15}}, {0, 0}, {13, 0});
// Either die can be played first, to 6 or to 7, but the other would then land on the black pair on
// 1. Just one die can be used, and the 6 is required.
const Position lastChecker = positionOf({{12, 1}, {1, -2}, {20, -13}}, {0, 0}, {14, 0});
// Black also holds 6 here, so the 5 is the one playable die.
const Position lastCheckerSixBlocked = positionOf({{12, 1}, {1, -2}, {6, -2}, {20, -11}}, {0, 0}, {14, 0});

// With 4-4 in long one checker goes 23, 19, 15 and would need 11, which black holds; no second one
// may leave the head, so two moves are the longest turn. In short with 6 5, 7>1 12>7 and 12>6 6>1
// leave the same board and the first found stays, which helps turn fourteen legal turns into
// seven. In "longest only", starting with 5>2 leaves the 6 without a move, so that line is
// dropped.
const TurnCase turnCases[] = {
    {"empty dice", shortStart, WHITE, Dice{}, Variant::Short, 0, {""}, {""}},
    {"long 6-6", longStart, WHITE, Dice{6, 6, 6, 6}, Variant::Long, 0, {"23>17(6)"}, {"23>17(6)"}},
    {"long 4-4", longStart, WHITE, Dice{4, 4, 4, 4}, Variant::Long, 0, {}, {"23>19(4) 19>15(4)"}},
    {"long 3-3", longStart, WHITE, Dice{3, 3, 3, 3}, Variant::Long, 0, {}, {"23>20(3) 20>17(3) 17>14(3)"}},
    {"long 5-5", longStart, WHITE, Dice{5, 5, 5, 5}, Variant::Long, 0, {}, {"23>18(5) 18>13(5) 13>8(5) 8>3(5)"}},
    {"long 1-1", longStart, WHITE, Dice{1, 1, 1, 1}, Variant::Long, 0, {}, {"23>22(1) 22>21(1) 21>20(1) 20>19(1)"}},
    {"long 2-2", longStart, WHITE, Dice{2, 2, 2, 2}, Variant::Long, 0, {}, {"23>21(2) 21>19(2) 19>17(2) 17>15(2)"}},
    {"long black 6-6", longStart, BLACK, Dice{6, 6, 6, 6}, Variant::Long, 0, {}, {"11>5(6)"}},
    {"long black 5-5", longStart, BLACK, Dice{5, 5, 5, 5}, Variant::Long, 0, {}, {"11>6(5) 6>1(5) 1>20(5) 20>15(5)"}},
    {"long 6 5", longStart, WHITE, Dice{6, 5}, Variant::Long, 0, {"23>17(6) 17>12(5)", "23>18(5) 18>12(6)"},
     {"23>17(6) 17>12(5)"}},
    {"long 5 6", longStart, WHITE, Dice{5, 6}, Variant::Long, 0, {"23>18(5) 18>12(6)", "23>17(6) 17>12(5)"},
     {"23>18(5) 18>12(6)"}},
    {"head used, one die", longHeadLeft, WHITE, Dice{3}, Variant::Long, 1, {}, {"17>14(3)"}},
    {"head free, one die", longHeadLeft, WHITE, Dice{3}, Variant::Long, 0, {}, {"17>14(3)", "23>20(3)"}},
    {"head used, two dice", longHeadLeft, WHITE, Dice{3, 2}, Variant::Long, 1,
     {"17>14(3) 14>12(2)", "17>15(2) 15>12(3)"}, {"17>14(3) 14>12(2)"}},
    {"short start 6 5", shortStart, WHITE, Dice{6, 5}, Variant::Short, 0,
     {"7>1(6) 7>2(5)", "7>1(6) 12>7(5)", "12>6(6) 6>1(5)", "12>6(6) 7>2(5)", "12>6(6) 12>7(5)",
      "23>17(6) 7>2(5)", "23>17(6) 12>7(5)", "23>17(6) 17>12(5)", "7>2(5) 7>1(6)", "7>2(5) 12>6(6)",
      "7>2(5) 23>17(6)", "12>7(5) 7>1(6)", "12>7(5) 12>6(6)", "12>7(5) 23>17(6)"},
     {"7>1(6) 7>2(5)", "7>1(6) 12>7(5)", "12>6(6) 7>2(5)", "12>6(6) 12>7(5)", "23>17(6) 7>2(5)",
      "23>17(6) 12>7(5)", "23>17(6) 17>12(5)"}},
    {"short start black 6 5", shortStart, BLACK, Dice{6, 5}, Variant::Short, 0, {},
     {"0>6(6) 6>11(5)", "0>6(6) 11>16(5)", "0>6(6) 16>21(5)", "11>17(6) 11>16(5)", "11>17(6) 16>21(5)",
      "11>17(6) 17>22(5)", "16>22(6) 16>21(5)"}},
    {"longest only", positionOf({{5, 1}, {14, 1}, {1, -2}, {8, -2}}, {0, 0}, {13, 11}), WHITE, Dice{3, 6},
     Variant::Short, 0, {"14>11(3) 11>5(6)"}, {"14>11(3) 11>5(6)"}},
    {"larger die 5 6", lastChecker, WHITE, Dice{5, 6}, Variant::Short, 0, {"12>6(6)"}, {"12>6(6)"}},
    {"larger die 6 5", lastChecker, WHITE, Dice{6, 5}, Variant::Short, 0, {"12>6(6)"}, {"12>6(6)"}},
    {"smaller die when the larger cannot move", lastCheckerSixBlocked, WHITE, Dice{6, 5}, Variant::Short, 0,
     {"12>7(5)"}, {"12>7(5)"}},
    {"bar first", shortWhiteOnBar, WHITE, Dice{6, 5}, Variant::Short, 0,
     {"bar>19(5) 7>1(6)", "bar>19(5) 12>6(6)", "bar>19(5) 19>13(6)", "bar>19(5) 23>17(6)"}, {}},
    {"bear-off 6 2", shortBearOff, WHITE, Dice{6, 2}, Variant::Short, 0,
     {"1>off(6) 4>2(2)", "4>off(6) 1>off(2)", "1>off(2) 4>off(6)", "4>2(2) 1>off(6)", "4>2(2) 2>off(6)"},
     {"1>off(6) 4>2(2)", "4>off(6) 1>off(2)", "4>2(2) 2>off(6)"}},
};

TEST(Turns, ListTheLegalAndDistinctTurnsInSearchOrder) {
  for (const TurnCase& c : turnCases) {
    const auto legal = legalTurns(c.position, c.side, c.dice, c.variant, c.headsUsed);
    // An unchecked list skips just the comparison; the enumeration still runs.
    if (!c.legal.empty()) {
      EXPECT_EQ(describeAll(legal, c.side), c.legal) << c.name;
    }
    const auto distinct = distinctTurns(c.position, c.side, c.dice, c.variant, c.headsUsed);
    if (!c.distinct.empty()) {
      EXPECT_EQ(describeAll(distinct, c.side), c.distinct) << c.name;
    }
  }
}

TEST(Turns, EmptyDiceGiveOneEmptyTurnAndNoMoveGivesNone) {
  EXPECT_EQ(legalTurns(shortStart, WHITE, Dice{}, Variant::Short).size(), 1u);
  EXPECT_TRUE(legalTurns(shortStart, WHITE, Dice{}, Variant::Short)[0].empty());
  // Four sixes cannot bring the checker in from the bar, so there is no turn at all, not even an
  // empty one.
  EXPECT_TRUE(legalTurns(shortWhiteOnBar, WHITE, Dice{6, 6, 6, 6}, Variant::Short).empty());
  EXPECT_TRUE(distinctTurns(shortWhiteOnBar, WHITE, Dice{6, 6, 6, 6}, Variant::Short).empty());
}

TEST(Turns, EndPositionsComeWithTheTurns) {
  const auto turns = distinctTurnsWithEnds(shortStart, WHITE, Dice{3, 1}, Variant::Short);
  ASSERT_EQ(turns.size(), 16u);
  // Replaying the moves from the start must give the stored end, so the two cannot drift apart.
  for (const Turn& turn : turns) EXPECT_EQ(turn.end, applyMoves(shortStart, WHITE, turn.moves));
}

}  // namespace
}  // namespace selvary
