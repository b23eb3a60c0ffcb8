/*
 * Checks the position score against a table of known values, each position being scored once for
 * White and once for Black. The two results need not be opposites, since blots, made points and
 * bar checkers are weighted differently for the side being scored.
 */
#include <gtest/gtest.h>

#include "selvary/evaluation.hpp"
#include "test_support.hpp"

namespace selvary {
namespace {

using testing::positionOf;

// white and black are the expected scores with that side as the one evaluated, not checker counts.
struct ScoreCase {
  const char* name;
  Position position;
  Variant variant;
  int white;
  int black;
};

Position withWhiteOnBar() {
  Position position = initialPosition(Variant::Short);
  // One checker leaves point 5 for the bar, so White still totals 15.
  position.points[5] = 4;
  position.bar[WHITE] = 1;
  return position;
}

// In the bar case White has 186 pips against 167: -114 - 25 + 16 = -123. For Black the same
// position gives 114 + 10 + 16 = 140.
const ScoreCase scoreCases[] = {
    {"short start", initialPosition(Variant::Short), Variant::Short, 16, 16},
    {"long start", initialPosition(Variant::Long), Variant::Long, 0, 0},
    {"short after 7>4 5>4",
     applyMoves(initialPosition(Variant::Short), WHITE, MoveSequence{Move{7, 4, 3}, Move{5, 4, 1}}), Variant::Short,
     44, -8},
    {"white checker on the bar", withWhiteOnBar(), Variant::Short, -123, 140},
    {"white one from home", positionOf({{0, 1}, {18, -15}}, {0, 0}, {14, 0}), Variant::Short, 1359, -527},
    {"long advanced black", positionOf({{23, 15}, {11, -10}, {20, -5}}), Variant::Long, -460, 450},
    {"long, both bearing off", positionOf({{2, 10}, {14, -3}}, {0, 0}, {5, 12}), Variant::Long, 198, 898},
    {"white has borne off all", positionOf({{18, -15}}, {0, 0}, {15, 0}), Variant::Short, 10000, -10000},
    {"black has borne off all", positionOf({{3, 15}}, {0, 0}, {0, 15}), Variant::Long, -10000, 10000},
};

TEST(Evaluation, ScoresFromEachSide) {
  for (const ScoreCase& c : scoreCases) {
    // EXPECT lets the remaining rows run after a failure, and the name tells which row failed.
    EXPECT_EQ(evaluatePosition(c.position, WHITE, c.variant), c.white) << c.name;
    EXPECT_EQ(evaluatePosition(c.position, BLACK, c.variant), c.black) << c.name;
  }
}

TEST(Evaluation, OpponentOf) {
  EXPECT_EQ(opponentOf(WHITE), BLACK);
  EXPECT_EQ(opponentOf(BLACK), WHITE);
}

}  // namespace
}  // namespace selvary
