/*
 * Checks which moves one die allows, in content and in order, by comparing them as text with a
 * table of expected strings. The named positions feed the table, a loop picks the generator of
 * each row's variant, and listed joins its result into one line. Two further tests cover the start
 * of long and the recognition of head moves.
 */
#include <gtest/gtest.h>

#include "selvary/moves.hpp"
#include "test_support.hpp"

namespace selvary {
namespace {

using testing::positionOf;

std::string listed(const MoveList& moves, Side side) {
  std::string text;
  for (const Move move : moves) {
    if (!text.empty()) text += ' ';
    text += testing::describe(move, side);
  }
  return text;
}

// An empty expected string means that the die has no move.
struct DieCase {
  const char* name;
  Position position;
  Side side;
  Variant variant;
  int die;
  bool allowHead;
  const char* expected;
};

// These positions must stay above dieCases, which copies them: objects at namespace scope are
// initialised in the order the file defines them.
const Position shortStart = initialPosition(Variant::Short);
const Position longStart = initialPosition(Variant::Long);
// White enters at 24 minus the die, so a 6 meets the black pair on 18, while 5, 4 and 1 find room.
const Position whiteOnBar = positionOf({{18, -2}, {0, -13}, {10, 14}}, {1, 0});
// Black enters at the die minus 1: the white pairs on 0 and 5 stop a 1 and a 6, and the lone
// checker on 3 is hit with a 4.
const Position blackOnBar = positionOf({{0, 2}, {5, 2}, {3, 1}, {12, 10}, {20, -14}}, {0, 1});
const Position shortBearOff = positionOf({{4, 1}, {1, 1}, {20, -15}}, {0, 0}, {13, 0});
const Position longBlackOnZero = positionOf({{0, -1}, {11, -14}, {10, 15}});
const Position longWhiteOn18And23 = positionOf({{0, -1}, {11, -14}, {18, 1}, {23, 14}});
const Position longBearOff31 = positionOf({{3, 1}, {1, 1}, {11, -15}}, {0, 0}, {13, 0});
// The 3 can be played on the board from 4 to 1, which rules out bearing off from 1 with it.
const Position longBearOff41 = positionOf({{4, 1}, {1, 1}, {11, -15}}, {0, 0}, {13, 0});
// A 6 bears off exactly from 5, whose distance is 6, so the checker on 2 may not use it.
const Position longBearOff52 = positionOf({{5, 1}, {2, 1}, {11, -15}}, {0, 0}, {13, 0});
// Black's home in long is 12 to 17. The checker on 20 is outside it, so a 4 may not bear off from
// 12 or 15.
const Position longBlackNotHome = positionOf({{12, -10}, {15, -4}, {20, -1}, {23, 15}});

const DieCase dieCases[] = {
    {"short start white 6", shortStart, WHITE, Variant::Short, 6, true, "7>1(6) 12>6(6) 23>17(6)"},
    {"short start white 5", shortStart, WHITE, Variant::Short, 5, true, "7>2(5) 12>7(5)"},
    {"short start white 1", shortStart, WHITE, Variant::Short, 1, true, "5>4(1) 7>6(1) 23>22(1)"},
    {"short start black 5", shortStart, BLACK, Variant::Short, 5, true, "11>16(5) 16>21(5)"},
    {"short start black 6", shortStart, BLACK, Variant::Short, 6, true, "0>6(6) 11>17(6) 16>22(6)"},
    {"white bar 6 blocked", whiteOnBar, WHITE, Variant::Short, 6, true, ""},
    {"white bar 5", whiteOnBar, WHITE, Variant::Short, 5, true, "bar>19(5)"},
    {"white bar 1", whiteOnBar, WHITE, Variant::Short, 1, true, "bar>23(1)"},
    {"white bar 4", whiteOnBar, WHITE, Variant::Short, 4, true, "bar>20(4)"},
    {"black bar 1", blackOnBar, BLACK, Variant::Short, 1, true, ""},
    {"black bar 6", blackOnBar, BLACK, Variant::Short, 6, true, ""},
    {"black bar 4 hits", blackOnBar, BLACK, Variant::Short, 4, true, "bar>3(4)"},
    {"short bear-off 6", shortBearOff, WHITE, Variant::Short, 6, true, "1>off(6) 4>off(6)"},
    {"short bear-off 2", shortBearOff, WHITE, Variant::Short, 2, true, "1>off(2) 4>2(2)"},
    {"long start white 4", longStart, WHITE, Variant::Long, 4, true, "23>19(4)"},
    {"long start black 2", longStart, BLACK, Variant::Long, 2, true, "11>9(2)"},
    {"long start white no head", longStart, WHITE, Variant::Long, 4, false, ""},
    {"long start black no head", longStart, BLACK, Variant::Long, 4, false, ""},
    {"long black wraps 6", longBlackOnZero, BLACK, Variant::Long, 6, false, "0>18(6)"},
    {"long black wraps 1", longBlackOnZero, BLACK, Variant::Long, 1, false, "0>23(1)"},
    {"long black wrap blocked", longWhiteOn18And23, BLACK, Variant::Long, 6, false, ""},
    {"long black wrap blocked 1", longWhiteOn18And23, BLACK, Variant::Long, 1, false, ""},
    {"long lone black blocks", positionOf({{7, -1}, {10, 1}, {11, -14}, {23, 14}}), WHITE, Variant::Long, 3, false,
     ""},
    {"long over bear-off 6", longBearOff31, WHITE, Variant::Long, 6, true, "1>off(6) 3>off(6)"},
    {"long exact and board 2", longBearOff31, WHITE, Variant::Long, 2, true, "1>off(2) 3>1(2)"},
    {"long board move first 3", longBearOff41, WHITE, Variant::Long, 3, true, "4>1(3)"},
    {"long farthest only 6", longBearOff52, WHITE, Variant::Long, 6, true, "5>off(6)"},
    {"long not home 1", longBlackNotHome, BLACK, Variant::Long, 1, true, "15>14(1) 20>19(1)"},
    {"long not home 4", longBlackNotHome, BLACK, Variant::Long, 4, true, "20>16(4)"},
};

TEST(SingleDieMoves, ListTheVariantsMovesInOrder) {
  for (const DieCase& c : dieCases) {
    const MoveList moves = c.variant == Variant::Short ? shortMovesForDie(c.position, c.side, c.die)
                                                       : longMovesForDie(c.position, c.side, c.die, c.allowHead);
    EXPECT_EQ(listed(moves, c.side), c.expected) << c.name;
  }
}

// Everything stands on the head, so each die gives one move, and the omitted head flag has to
// default to allowing it.
TEST(SingleDieMoves, LongStartMovesOnlyFromTheHead) {
  for (int die = 1; die <= 6; ++die) {
    EXPECT_EQ(listed(longMovesForDie(longStart, WHITE, die), WHITE),
              "23>" + std::to_string(23 - die) + "(" + std::to_string(die) + ")");
    EXPECT_EQ(listed(longMovesForDie(longStart, BLACK, die), BLACK),
              "11>" + std::to_string(11 - die) + "(" + std::to_string(die) + ")");
  }
}

TEST(SingleDieMoves, HeadMoves) {
  EXPECT_TRUE(isHeadMove(Move{23, 17, 6}, WHITE, Variant::Short));
  EXPECT_TRUE(isHeadMove(Move{0, 6, 6}, BLACK, Variant::Short));
  EXPECT_TRUE(isHeadMove(Move{11, 5, 6}, BLACK, Variant::Long));
  // Point 0 is black's head in short but an ordinary point in long, where the head is 11.
  EXPECT_FALSE(isHeadMove(Move{0, 18, 6}, BLACK, Variant::Long));
}

}  // namespace
}  // namespace selvary
