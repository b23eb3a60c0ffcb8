/*
 * Checks what a click on a point, the bar or the tray means in a given state of the game.
 * contextOf builds that state, expectClicks sends a list of clicks to clickPoint, clickBar or
 * clickOff, and said turns the returned action into short text to compare. A click reports a move
 * without playing it, so tests that need the next state call applyMove and build a new context.
 */
#include <gtest/gtest.h>

#include "selvary/selection.hpp"
#include "test_support.hpp"

namespace selvary {
namespace {

using testing::positionOf;
using Kind = SelectionAction::Kind;

SelectionContext contextOf(const Position& position, Side turn, Dice dice, Variant variant,
                           std::optional<int> selected = std::nullopt, int headsUsed = 0) {
  SelectionContext context;
  context.pos = position;
  context.turn = turn;
  context.dice = dice;
  context.variant = variant;
  context.selected = selected;
  context.headsUsed = headsUsed;
  return context;
}

// "select 12: 6 7", "move 12>7(5)", "deselect", "none", "no-moves".
std::string said(const SelectionAction& action, Side side) {
  switch (action.action) {
    case Kind::None: return "none";
    case Kind::Deselect: return "deselect";
    case Kind::NoMoves: return "no-moves";
    case Kind::Move: return "move " + testing::describe(action.move, side);
    case Kind::Select: {
      std::string text = "select ";
      text += action.from == barIndex(side) ? "bar" : std::to_string(action.from);
      text += ':';
      for (const int target : action.targets) {
        text += ' ';
        text += target == offIndex(side) ? "off" : std::to_string(target);
      }
      return text;
    }
  }
  return "?";
}

// Both values lie outside the points 0 to 23, so they cannot clash with a real point in the
// tables.
constexpr int BAR = 100;  // stands for the side's bar in the click tables
constexpr int OFF = 101;  // stands for the side's tray

struct ClickCase {
  int click;
  const char* expected;
};

void expectClicks(const SelectionContext& context, std::initializer_list<ClickCase> cases, const char* name) {
  // Every click meets the same context, so a row does not depend on the rows before it.
  for (const ClickCase& c : cases) {
    const SelectionAction action = c.click == BAR   ? clickBar(context)
                                   : c.click == OFF ? clickOff(context)
                                                    : clickPoint(context, c.click);
    EXPECT_EQ(said(action, context.turn), c.expected) << name << ", click " << c.click;
  }
}

const Position shortStart = initialPosition(Variant::Short);

TEST(Clicks, ShortStartNothingSelected) {
  // From 23 the 5 is stopped by black on 18, which leaves 17. Point 5 holds white checkers that
  // cannot go: the 5 leads to black's pair on 0, and the 6 leaves the board before white is home.
  // Points 0 and 3 have no white checker, hence "none".
  expectClicks(contextOf(shortStart, WHITE, Dice{6, 5}, Variant::Short),
               {{12, "select 12: 6 7"},
                {7, "select 7: 1 2"},
                {23, "select 23: 17"},
                {5, "no-moves"},
                {0, "none"},
                {3, "none"}},
               "nothing selected");
}

TEST(Clicks, ShortStartTwelveSelected) {
  // With a checker picked, a reachable point becomes a move, the same point drops the choice and
  // another movable checker replaces it.
  expectClicks(contextOf(shortStart, WHITE, Dice{6, 5}, Variant::Short, 12),
               {{7, "move 12>7(5)"},
                {6, "move 12>6(6)"},
                {17, "none"},
                {12, "deselect"},
                {23, "select 23: 17"},
                {5, "no-moves"},
                {0, "none"},
                {OFF, "none"},
                {BAR, "none"}},
               "12 selected");
}

TEST(Clicks, NothingCountsAfterTheGameOrWithoutDice) {
  // Checker 12 stays selected, so a click on 7 would be a move if the winner did not take
  // precedence.
  SelectionContext finished = contextOf(shortStart, WHITE, Dice{6, 5}, Variant::Short, 12);
  finished.winner = WHITE;
  expectClicks(finished, {{7, "none"}, {12, "none"}, {23, "none"}, {BAR, "none"}, {OFF, "none"}}, "winner");
  expectClicks(contextOf(shortStart, WHITE, Dice{}, Variant::Short, 12),
               {{7, "none"}, {12, "none"}, {23, "none"}, {BAR, "none"}, {OFF, "none"}}, "no dice");
}

TEST(Clicks, WhiteOnTheBar) {
  const Position position =
      positionOf({{23, 1}, {12, 5}, {7, 3}, {5, 5}, {18, -2}, {16, -3}, {11, -5}, {0, -5}}, {1, 0});
  // The 6 would enter on 18, where two black checkers stand, so 19 is the one entry. Until it is
  // made, no other checker may move.
  expectClicks(contextOf(position, WHITE, Dice{6, 5}, Variant::Short), {{BAR, "select bar: 19"}, {12, "no-moves"}},
               "nothing selected");
  expectClicks(contextOf(position, WHITE, Dice{6, 5}, Variant::Short, -1),
               {{BAR, "deselect"}, {19, "move bar>19(5)"}, {OFF, "none"}}, "bar selected");
}

TEST(Clicks, BlackEntersFromTheBar) {
  Position position = shortStart;
  position.points[0] = -1;
  position.bar[BLACK] = 1;
  // Targets come in the order of the dice: the 3 enters on 2, then the 1 on 0.
  expectClicks(contextOf(position, BLACK, Dice{3, 1}, Variant::Short), {{BAR, "select bar: 2 0"}}, "black");
  expectClicks(contextOf(position, BLACK, Dice{3, 1}, Variant::Short, 24), {{2, "move bar>2(3)"}}, "bar selected");
}

TEST(Clicks, BearingOffSpendsTheDieOfTheFirstTurn) {
  const Position position = positionOf({{4, 1}, {1, 1}, {20, -15}}, {0, 0}, {13, 0});
  expectClicks(contextOf(position, WHITE, Dice{6, 2}, Variant::Short), {{1, "select 1: off"}, {4, "select 4: off 2"}},
               "[6, 2]");
  // Both dice can bear off from 1. The turn found first decides which one is spent: the 6 with {6,
  // 2}, and the 2 with {2, 6} below.
  expectClicks(contextOf(position, WHITE, Dice{6, 2}, Variant::Short, 1), {{OFF, "move 1>off(6)"}}, "[6, 2] 1 sel");
  const Position afterSix = applyMove(position, WHITE, Move{1, -1, 6});
  // The 6 is gone, so the checker on 4 can move to 2 but not bear off.
  expectClicks(contextOf(afterSix, WHITE, Dice{2}, Variant::Short), {{4, "select 4: 2"}}, "2 left");
  expectClicks(contextOf(position, WHITE, Dice{2, 6}, Variant::Short, 1), {{OFF, "move 1>off(2)"}}, "[2, 6] 1 sel");
  expectClicks(contextOf(position, WHITE, Dice{2, 6}, Variant::Short), {{4, "select 4: 2 off"}}, "[2, 6]");
  const Position afterTwo = applyMove(position, WHITE, Move{1, -1, 2});
  expectClicks(contextOf(afterTwo, WHITE, Dice{6}, Variant::Short, 4), {{OFF, "move 4>off(6)"}}, "6 left");
}

TEST(Clicks, HeadRuleInLong) {
  const Position position = positionOf({{23, 14}, {17, 1}, {11, -15}});
  expectClicks(contextOf(position, WHITE, Dice{3, 2}, Variant::Long, std::nullopt, 1),
               {{23, "no-moves"}, {17, "select 17: 14 15"}}, "head used");
  // Same board and dice, but with no head move made yet: 23 opens up to 20 and 21.
  expectClicks(contextOf(position, WHITE, Dice{3, 2}, Variant::Long, std::nullopt, 0), {{23, "select 23: 20 21"}},
               "head free");
}

TEST(Clicks, SelectableCheckers) {
  const SelectionContext context = contextOf(shortStart, WHITE, Dice{6, 5}, Variant::Short);
  EXPECT_TRUE(isSelectable(context, 12));
  EXPECT_FALSE(isSelectable(context, 0));
  EXPECT_FALSE(isSelectable(context, 3));
  EXPECT_FALSE(isSelectable(context, barIndex(WHITE)));
  EXPECT_FALSE(findMove(context, 7).has_value()) << "nothing selected";
}

}  // namespace
}  // namespace selvary
