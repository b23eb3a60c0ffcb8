/*
 * Runs the match rules on plain MatchState values, with scripted dice and with times passed in as
 * numbers, so no test waits or depends on chance. A test gets its state from startMatch or, for a
 * special board, from matchAt, then hands it to takeTurn, advanceMatch, resignMatch or
 * noteActivity, which change it in place. takeTurn answers with nullopt or a refusal, and the
 * others answer whether they changed anything. Time limits are probed one millisecond before they
 * fall due and again at or after that moment. The last tests send the state through its JSON form
 * and back.
 */
#include <gtest/gtest.h>

#include <deque>

#include "match_rules.hpp"
#include "selvary/turns.hpp"

namespace selvary::server {
namespace {

using selvary::BLACK;
using selvary::Dice;
using selvary::Move;
using selvary::MoveSequence;
using selvary::Position;
using selvary::Variant;
using selvary::WHITE;

// A whole number of seconds, so the offsets of 999 and 1000 ms used below fall on either side of a
// full second.
constexpr Millis START = 1'800'000'000'000;

// Hands out the given rolls in order, then [1, 2] for ever.
struct ScriptedDice {
  std::deque<Dice> rolls;
  DiceRoller roller() {
    // The lambda keeps a pointer to this object, not a copy of the rolls. Each call of roller()
    // therefore continues the same script, and the ScriptedDice must outlive the rollers it gave
    // out.
    return [this] {
      if (rolls.empty()) return Dice{1, 2};
      Dice next = rolls.front();
      rolls.pop_front();
      return next;
    };
  }
};

// Both sides on the bar in front of a closed home: no roll lets either move.
Position bothLocked() {
  // Positive counts are white's and negative ones black's. White enters on 18 to 23 and black on 0
  // to 5, and two enemy checkers on a point block it. Each side has 7 points of 2 plus 1 on the
  // bar, 15 in all.
  Position position;
  for (int point = 0; point <= 5; ++point) position.points[point] = 2;
  position.points[6] = 2;
  for (int point = 18; point <= 23; ++point) position.points[point] = -2;
  position.points[17] = -2;
  position.bar = {1, 1};
  return position;
}

MatchState matchAt(const Position& position, selvary::Side turn, Dice dice, Variant variant = Variant::Short) {
  MatchState match;
  match.variant = variant;
  match.position = position;
  match.turn = turn;
  match.dice = dice;
  // Worked out from the variant, position, turn and dice, so it has to come after they are set.
  // advanceMatch is then tested on a state whose flag agrees with its board.
  match.movable = hasLegalTurn(match);
  match.rolledAt = START;
  match.lastActive = {START, START};
  return match;
}

TEST(MatchRules, StartsWithWhiteToMoveOnAFreshRoll) {
  ScriptedDice dice{{Dice{6, 3}}};
  const MatchState match = startMatch(Variant::Long, START, dice.roller());
  EXPECT_EQ(match.position, selvary::initialPosition(Variant::Long));
  EXPECT_EQ(match.turn, WHITE);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(match.dice, (Dice{6, 3}));
  EXPECT_FALSE(match.before.has_value());
  EXPECT_TRUE(match.lastMoves.empty());
  EXPECT_EQ(match.lastActive, (std::array<Millis, 2>{START, START}));
  EXPECT_FALSE(match.finished());
}

TEST(MatchRules, TakesALegalTurnAndRollsForTheOpponent) {
  ScriptedDice dice{{Dice{3, 1}, Dice{5, 5, 5, 5}}};
  MatchState match = startMatch(Variant::Short, START, dice.roller());
  // Chosen before takeTurn, which replaces match.dice with the opponent's roll. The position is
  // copied for the same reason: the match is changed in place.
  const MoveSequence turn = selvary::legalTurns(match.position, WHITE, match.dice, Variant::Short).front();
  const Position before = match.position;

  EXPECT_EQ(takeTurn(match, WHITE, turn, START + 5000, dice.roller()), std::nullopt);
  EXPECT_EQ(match.before, before);
  EXPECT_EQ(match.lastMoves, turn);
  EXPECT_EQ(match.position, selvary::applyMoves(before, WHITE, turn));
  EXPECT_EQ(match.turn, BLACK);
  EXPECT_EQ(match.dice, (Dice{5, 5, 5, 5}));
  EXPECT_EQ(match.rolledAt, START + 5000);
}

TEST(MatchRules, RefusesEveryTurnThatIsNotLegalAndChangesNothing) {
  ScriptedDice dice{{Dice{3, 1}}};
  const MatchState fresh = startMatch(Variant::Short, START, dice.roller());
  const auto turns = selvary::legalTurns(fresh.position, WHITE, fresh.dice, Variant::Short);
  ASSERT_FALSE(turns.empty());
  const MoveSequence legal = turns.front();
  MoveSequence partial;
  partial.push_back(legal[0]);
  // The target moves along with the die, as white runs towards lower points. The move stays
  // consistent in itself and is wrong only in using a 6 when 3 and 1 were rolled.
  MoveSequence wrongDie = legal;
  wrongDie[0].die = 6;
  wrongDie[0].to = static_cast<std::int8_t>(wrongDie[0].from - 6);
  // The arithmetic fits the roll, 22 - 3 = 19 and 19 - 1 = 18, so only the missing checker on 22
  // can make it illegal.
  MoveSequence fromEmpty{Move{22, 19, 3}, Move{19, 18, 1}};
  MatchState finished = fresh;
  resignMatch(finished, BLACK);

  struct Case {
    const char* name;
    MatchState match;
    selvary::Side side;
    MoveSequence moves;
    TurnRefusal refusal;
  };
  const Case cases[] = {
      {"the side not to move", fresh, BLACK, legal, TurnRefusal::NotYourTurn},
      {"a die not rolled", fresh, WHITE, wrongDie, TurnRefusal::NotLegal},
      {"part of a turn", fresh, WHITE, partial, TurnRefusal::NotLegal},
      {"no moves at all", fresh, WHITE, MoveSequence{}, TurnRefusal::NotLegal},
      {"a checker that is not there", fresh, WHITE, fromEmpty, TurnRefusal::NotLegal},
      {"a finished match", finished, WHITE, legal, TurnRefusal::Finished},
  };
  for (const Case& c : cases) {
    // A copy, since takeTurn works in place and c.match is still needed to show that the refusal
    // left the state as it was.
    MatchState match = c.match;
    EXPECT_EQ(takeTurn(match, c.side, c.moves, START + 1000, dice.roller()), c.refusal) << c.name;
    EXPECT_EQ(match, c.match) << c.name;
  }
}

TEST(MatchRules, TheSameTurnSentTwiceIsTakenOnce) {
  ScriptedDice dice{{Dice{3, 1}}};
  MatchState match = startMatch(Variant::Short, START, dice.roller());
  const MoveSequence turn = selvary::legalTurns(match.position, WHITE, match.dice, Variant::Short).front();
  ASSERT_EQ(takeTurn(match, WHITE, turn, START + 1000, dice.roller()), std::nullopt);
  const MatchState after = match;
  // The first call passed the turn to black, so the repeat is refused for its side before its
  // moves could count against the new position.
  EXPECT_EQ(takeTurn(match, WHITE, turn, START + 1100, dice.roller()), TurnRefusal::NotYourTurn);
  EXPECT_EQ(match, after);
}

TEST(MatchRules, ARollWithoutMovesIsPassedOnceTheTurnBeforeItIsReplayedAndPolled) {
  Position position = bothLocked();
  // Black can move freely: its bar is empty and it has a checker on 16.
  position.bar[BLACK] = 0;
  // Replaces the checker taken off the bar, so black still has 15. White stays locked, because 18
  // to 23 are still held.
  position.points[16] = -1;
  struct Case {
    const char* name;
    MoveSequence before;
    Millis delay;
  };
  // The delays grow by 750 ms for each move to be replayed on top of 1500 ms: 1500 + 2 * 750 =
  // 3000 and 1500 + 4 * 750 = 4500.
  const Case cases[] = {
      {"after a pass", {}, 1500},
      {"after two moves", {Move{12, 9, 3}, Move{9, 8, 1}}, 3000},
      {"after a double", {Move{12, 10, 2}, Move{10, 8, 2}, Move{8, 6, 2}, Move{6, 4, 2}}, 4500},
  };
  for (const Case& c : cases) {
    ScriptedDice dice{{Dice{4, 2}}};
    MatchState match = matchAt(position, WHITE, Dice{6, 5});
    match.lastMoves = c.before;
    const MatchState unchanged = match;

    EXPECT_FALSE(advanceMatch(match, START + c.delay - 1, START, dice.roller())) << c.name;
    EXPECT_EQ(match, unchanged) << c.name;
    // Sending an empty turn does not hurry the pass along: a locked side is refused with a reason
    // of its own, and advanceMatch alone passes the roll.
    EXPECT_EQ(takeTurn(match, WHITE, MoveSequence{}, START + 10, dice.roller()), TurnRefusal::NoLegalTurn) << c.name;

    // 700 ms past the due time, as with a late poll, so that the due time and the time of the new
    // roll can be told apart below.
    const Millis later = START + c.delay + 700;
    EXPECT_TRUE(advanceMatch(match, later, START, dice.roller())) << c.name;
    EXPECT_EQ(match.turn, BLACK) << c.name;
    // A pass is recorded like a turn of no moves: the board before it equals the board after it.
    EXPECT_EQ(match.before, position) << c.name;
    EXPECT_EQ(match.position, position) << c.name;
    EXPECT_TRUE(match.lastMoves.empty()) << c.name;
    EXPECT_EQ(match.dice, (Dice{4, 2})) << c.name;
    EXPECT_EQ(match.passes, 1) << c.name;
    // The next roll is dated when it was made, not when the pass fell due.
    EXPECT_EQ(match.rolledAt, later) << c.name;
    EXPECT_FALSE(match.finished()) << c.name;
  }
}

TEST(MatchRules, FourPassesInARowEndInADraw) {
  ScriptedDice dice;
  MatchState match = matchAt(bothLocked(), WHITE, Dice{1, 2});
  Millis now = START;
  for (int pass = 1; pass <= 3; ++pass) {
    // Each pass leaves no moves to replay and dates the next roll at now, so the next pass falls
    // due exactly 1500 ms later.
    now += 1500;
    ASSERT_TRUE(advanceMatch(match, now, START, dice.roller()));
    EXPECT_EQ(match.passes, pass);
    EXPECT_FALSE(match.finished());
    match.lastActive = {now, now};
  }
  now += 1500;
  ASSERT_TRUE(advanceMatch(match, now, START, dice.roller()));
  EXPECT_EQ(match.end, MatchEnd::Draw);
  EXPECT_FALSE(match.winner.has_value());
  EXPECT_FALSE(match.turn.has_value());
  EXPECT_TRUE(match.dice.empty());
  EXPECT_EQ(matchEndName(match.end), "draw");
}

TEST(MatchRules, ATakenTurnStartsThePassCountAgain) {
  ScriptedDice dice{{Dice{3, 1}}};
  MatchState match = startMatch(Variant::Short, START, dice.roller());
  // One pass short of a draw, so the count has something to lose when the turn is taken.
  match.passes = 3;
  const MoveSequence turn = selvary::legalTurns(match.position, WHITE, match.dice, Variant::Short).front();
  ASSERT_EQ(takeTurn(match, WHITE, turn, START + 100, dice.roller()), std::nullopt);
  EXPECT_EQ(match.passes, 0);
}

TEST(MatchRules, BearingOffTheLastCheckerWins) {
  Position position;
  position.points[0] = 1;
  // 14 off and 1 on the board make 15. Either die bears the last checker off point 0, yet a single
  // legal turn is expected.
  position.off[WHITE] = 14;
  position.points[23] = -15;
  ScriptedDice dice;
  MatchState match = matchAt(position, WHITE, Dice{3, 1});
  const auto turns = selvary::legalTurns(position, WHITE, match.dice, Variant::Short);
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(takeTurn(match, WHITE, turns.front(), START + 100, dice.roller()), std::nullopt);
  EXPECT_EQ(match.end, MatchEnd::BorneOff);
  EXPECT_EQ(match.winner, WHITE);
  EXPECT_FALSE(match.turn.has_value());
  EXPECT_TRUE(match.dice.empty());
  EXPECT_EQ(match.position.off[WHITE], 15);
}

TEST(MatchRules, AResignationGivesTheOpponentTheWinOnce) {
  ScriptedDice dice;
  MatchState match = startMatch(Variant::Short, START, dice.roller());
  EXPECT_TRUE(resignMatch(match, WHITE));
  EXPECT_EQ(match.winner, BLACK);
  EXPECT_EQ(match.end, MatchEnd::Resigned);
  const MatchState after = match;
  // The second resignation comes from the winner. Had it been accepted, the win would have gone to
  // the other side.
  EXPECT_FALSE(resignMatch(match, BLACK));
  EXPECT_EQ(match, after);
}

TEST(MatchRules, SixMinutesOfSilenceLoseTheMatchForTheSideToMove) {
  ScriptedDice dice;
  MatchState match = startMatch(Variant::Short, START, dice.roller());
  // Black's silence does not count while white is to move.
  match.lastActive[BLACK] = START - 60 * 60 * 1000;
  EXPECT_FALSE(advanceMatch(match, START + 6 * 60 * 1000 - 1, START, dice.roller()));

  // A request of the side to move starts its count again.
  EXPECT_TRUE(noteActivity(match, WHITE, START + 60 * 1000));
  // 361 s after the start, but only 301 s after white's request at 60 s. The limit is reached at
  // 60 + 360 = 420 s, which the next call uses.
  EXPECT_FALSE(advanceMatch(match, START + 6 * 60 * 1000 + 1000, START, dice.roller()));

  EXPECT_TRUE(advanceMatch(match, START + 60 * 1000 + 6 * 60 * 1000, START, dice.roller()));
  EXPECT_EQ(match.end, MatchEnd::Silence);
  EXPECT_EQ(match.winner, BLACK);
  EXPECT_FALSE(match.turn.has_value());
}

TEST(MatchRules, SilenceCountsOnlyFromTheServersStart) {
  ScriptedDice dice;
  MatchState match = startMatch(Variant::Short, START, dice.roller());
  const Millis upSince = START + 60 * 60 * 1000;
  // White was last active over an hour before this, but only the time since upSince counts, and
  // that is 1 ms short of six minutes.
  EXPECT_FALSE(advanceMatch(match, upSince + 6 * 60 * 1000 - 1, upSince, dice.roller()));
  EXPECT_TRUE(advanceMatch(match, upSince + 6 * 60 * 1000, upSince, dice.roller()));
  EXPECT_EQ(match.end, MatchEnd::Silence);
}

TEST(MatchRules, TheTurnLimitCountsOnlyFromTheServersStart) {
  ScriptedDice dice;
  MatchState match = startMatch(Variant::Short, START, dice.roller());
  const Millis upSince = START + 60 * 60 * 1000;
  // White keeps asking, so only its unplayed roll can end the match.
  for (Millis at = upSince; at < upSince + 10 * 60 * 1000; at += 60 * 1000) noteActivity(match, WHITE, at);
  EXPECT_FALSE(advanceMatch(match, upSince + 10 * 60 * 1000 - 1, upSince, dice.roller()));
  EXPECT_TRUE(advanceMatch(match, upSince + 10 * 60 * 1000, upSince, dice.roller()));
  EXPECT_EQ(match.end, MatchEnd::Silence);
  EXPECT_EQ(match.winner, BLACK);
}

TEST(MatchRules, ActivityIsKeptToTheSecond) {
  ScriptedDice dice;
  MatchState match = startMatch(Variant::Short, START, dice.roller());
  EXPECT_FALSE(noteActivity(match, BLACK, START + 999));
  EXPECT_TRUE(noteActivity(match, BLACK, START + 1000));
  EXPECT_EQ(match.lastActive[BLACK], START + 1000);
}

TEST(MatchRules, HeadMovesOfTheLastTurnAreCountedInLong) {
  ScriptedDice dice{{Dice{5, 3}, Dice{2, 4}}};
  MatchState match = startMatch(Variant::Long, START, dice.roller());
  const auto turns = selvary::legalTurns(match.position, WHITE, match.dice, Variant::Long);
  ASSERT_FALSE(turns.empty());
  ASSERT_EQ(takeTurn(match, WHITE, turns.front(), START + 100, dice.roller()), std::nullopt);
  // White's count comes first: its opening turn took one checker from the head, and black has not
  // moved.
  EXPECT_EQ(match.heads, (std::array<int, 2>{1, 0}));
  EXPECT_EQ(match.turn, BLACK);
}

TEST(MatchRules, StorageFormReadsBackEveryField) {
  ScriptedDice dice{{Dice{3, 1}, Dice{2, 2, 2, 2}}};
  MatchState match = startMatch(Variant::Long, START, dice.roller());
  ASSERT_EQ(takeTurn(match, WHITE, selvary::legalTurns(match.position, WHITE, match.dice, Variant::Long).front(),
                     START + 100, dice.roller()),
            std::nullopt);
  // The taken turn left this at 0, the value a lost field would also read back as. A 2 shows that
  // it is really stored.
  match.passes = 2;
  // Activity is stored beside the state, not in it.
  match.lastActive = {};
  EXPECT_EQ(matchStateFrom(matchStateJson(match)), match);
  EXPECT_FALSE(matchStateJson(match).contains("last_active"));
  MatchState finished = match;
  resignMatch(finished, BLACK);
  finished.lastActive = {};
  EXPECT_EQ(matchStateFrom(matchStateJson(finished)), finished);
  EXPECT_FALSE(matchStateFrom(nlohmann::json::object()).has_value());
}

TEST(MatchRules, AStateStoredWithoutTheMovableFlagLearnsItFromThePosition) {
  // Both outcomes are needed: a reader that filled in a fixed value for the missing flag would
  // still pass one of them.
  for (const bool locked : {false, true}) {
    MatchState match = matchAt(locked ? bothLocked() : selvary::initialPosition(Variant::Short), WHITE, Dice{6, 5});
    ASSERT_EQ(match.movable, !locked);
    match.lastActive = {};
    nlohmann::json stored = matchStateJson(match);
    stored.erase("movable");
    EXPECT_EQ(matchStateFrom(stored), match) << (locked ? "locked" : "free");
  }
}

}  // namespace
}  // namespace selvary::server
