/*
 * Runs a server process and plays matches against it over HTTP, checking the replies and the state
 * the server stores. One fixture uses real time for refusals, resignation and the lobby; the other
 * puts the server on a clock the tests move, for passes, lost time and time stamps. Both start one
 * match between two new players and then sort them into white and black by the side the server
 * gave the creator. Tests that need a rare board or bad data rewrite the match's JSON row in the
 * database behind the server's back, then ask over HTTP what it makes of it. Side 0 is white and
 * side 1 is black throughout, in turns, winners and two-entry lists.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <cstdint>
#include <limits>
#include <set>

#include "clock.hpp"
#include "json_forms.hpp"
#include "players.hpp"
#include "server_clock.hpp"
#include "storage.hpp"
#include "selvary/turns.hpp"

namespace selvary::server::testing {
namespace {

// The stored state of a match, read and written as another server process
// on the same data could.
json storedState(const ServerProcess& server, std::int64_t matchId) {
  // The connection lasts for this call alone, so the test holds none open while the server works
  // on the same database.
  Connection connection(server.database().string());
  Query query = connection.query("SELECT state FROM matches WHERE id = ?");
  query.bind(1, matchId);
  if (!query.step()) throw std::runtime_error("no stored match " + std::to_string(matchId));
  return json::parse(query.text(0));
}

// Reads the state, lets `change` alter it in place and writes the whole of it back. The read and
// the write use separate connections with no transaction round them, so call it only while no
// request is changing the match, or that change is overwritten.
template <typename Change>
void editStored(const ServerProcess& server, std::int64_t matchId, Change change) {
  json state = storedState(server, matchId);
  change(state);
  Connection connection(server.database().string());
  connection.query("UPDATE matches SET state = ? WHERE id = ?").bind(1, state.dump()).bind(2, matchId).run();
}

// Positive counts are white's checkers and negative ones black's. Nothing is ever borne off here,
// so points and bar together must hold all 15 checkers of each side.
json boardJson(const std::array<int, 24>& points, int whiteBar, int blackBar) {
  return json{{"points", points}, {"bar", {whiteBar, blackBar}}, {"off", {0, 0}}};
}

// White on the bar before black's closed home: no roll lets white enter,
// while black can always move.
json whiteLocked() {
  // White has 7 points of 2 and one on the bar, 15 in all; black has 3 on point 17 and 12 above
  // it. White enters on 24 minus the die, 23 for a 1 down to 18 for a 6, and each of those holds
  // two black checkers. Black moves upwards, so its checkers on 17 reach 18 to 23, its own points,
  // with any die.
  std::array<int, 24> points{};
  for (int point = 0; point <= 6; ++point) points[point] = 2;
  points[17] = -3;
  for (int point = 18; point <= 23; ++point) points[point] = -2;
  return boardJson(points, 1, 0);
}

// Both sides on the bar before closed homes: no roll lets either move.
json bothLocked() {
  // Seven points of two and one checker on the bar for each side. White would enter on 18 to 23
  // and black on 0 to 5, and all of these are held by two checkers of the other side.
  std::array<int, 24> points{};
  for (int point = 0; point <= 6; ++point) points[point] = 2;
  for (int point = 17; point <= 23; ++point) points[point] = -2;
  return boardJson(points, 1, 1);
}

// White's moves count down the points and black's count up; a `from` of -1 stands for the bar.
json move(int from, int to, int die) { return json{{"from", from}, {"to", to}, {"die", die}}; }

// Black's turn that came before white's roll.
const json TWO_MOVES = json::array({move(11, 14, 3), move(14, 15, 1)});
// A double is played as four moves of the same die. What the timed tests need from these two lists
// is their length, which sets how long the next roll has to stay.
const json DOUBLE = json::array({move(9, 11, 2), move(11, 13, 2), move(13, 15, 2), move(15, 17, 2)});

// A running match on real time. The creator may get either colour, so tests reach the players
// through `white` and `black`, not through `first` and `second`.
class MatchRequests : public ::testing::Test {
 protected:
  // The players sign up with the server here, so it must already be running; the member order
  // below sees to that.
  MatchRequests() : first(server, "Белка"), second(server, "Стрелка") {
    started = startMatch(first, second);
    const int firstSide = started.creatorRecord["me"].get<int>();
    white = firstSide == 0 ? &first : &second;
    black = firstSide == 0 ? &second : &first;
  }

  std::string path() const { return "match.php?id=" + std::to_string(started.id); }

  // The fields that a refused turn must leave as they were.
  static json game(const json& record) {
    // What depends on the asker or the moment, such as `me`, `last_active` and `server_time`, is
    // left out, so records fetched by different players at different times can be compared.
    return json{{"state", record["state"]},   {"state_before", record["state_before"]},
                {"last_moves", record["last_moves"]}, {"dice", record["dice"]},
                {"turn", record["turn"]},     {"status", record["status"]},
                {"heads", record["heads"]},   {"winner", record["winner"]}};
  }


  // The order of these members matters: the server needs the folder and the players need the
  // server. Destruction runs the other way, so the process is gone before its folder is removed.
  TempFolder folder;
  ServerProcess server{folder.path()};
  Player first;
  Player second;
  StartedMatch started;
  Player* white = nullptr;
  Player* black = nullptr;
};

// Sends requests that must be refused and compares the record after each, so that a failure names
// the case that changed it. The good turn is then sent twice, to be taken once and refused once.
TEST_F(MatchRequests, RefusedTurnsLeaveTheRecordUnchanged) {
  json record = fetchRecord(*white, started.id);
  // The first roll of a match always allows a whole turn of two moves or more.
  const auto turn = racingTurn(record);
  ASSERT_TRUE(turn.has_value());
  const selvary::Dice dice = diceOf(record);
  const json before = game(record);

  // The first move alone is legal as a move but not as a turn, since the roll allows at least one
  // move more.
  selvary::MoveSequence partial;
  partial.push_back((*turn)[0]);
  selvary::MoveSequence otherDie = *turn;
  // Picks a die value that is not in the roll: 6 if there is no 6, else 1, else 2. A 4-3 gives 6,
  // a 6-5 gives 1 and a 6-1 gives 2. The first two dice are enough, as a double repeats the same
  // value.
  const int unrolled = dice[0] == 6 || dice[1] == 6 ? (dice[0] == 1 || dice[1] == 1 ? 2 : 1) : 6;
  otherDie[0].die = static_cast<std::int8_t>(unrolled);
  // The target moves along with the die, from 23 to 17 for a 6, so that the three fields still
  // agree and the case is not refused for a mismatch between them.
  otherDie[0].to = static_cast<std::int8_t>(otherDie[0].from - unrolled);

  struct Case {
    const char* name;
    Player* sender;
    json body;
  };
  const Case cases[] = {
      {"the wrong side", black, movesBody(*turn)},
      {"a die that was not rolled", white, movesBody(otherDie)},
      {"part of the turn", white, movesBody(partial)},
      {"moves that are not a list", white, json{{"action", "move"}, {"moves", "23:20:3"}}},
      {"a move without its die", white, json{{"action", "move"}, {"moves", {{{"from", 23}, {"to", 20}}}}}},
      {"an unknown action", white, json{{"action", "undo"}}},
  };
  for (const Case& c : cases) {
    const Reply refused = c.sender->client.post(path(), c.body);
    EXPECT_GE(refused.status, 400) << c.name;
    EXPECT_TRUE(refused.data["error"].is_string() && !refused.data["error"].get<std::string>().empty()) << c.name;
    EXPECT_EQ(game(fetchRecord(*white, started.id)), before) << c.name;
  }

  // The same turn passes once it is sent whole and by the right side, which shows that the
  // refusals above came from what was wrong in each request and not from the turn itself.
  const Reply taken = white->client.post(path(), movesBody(*turn));
  ASSERT_EQ(taken.status, 200) << taken.body;
  const json afterTurn = game(taken.data["match"]);
  // After the first copy it is black's turn, so the second is refused as out of turn instead of
  // being played again.
  const Reply twice = white->client.post(path(), movesBody(*turn));
  EXPECT_EQ(twice.status, 409);
  EXPECT_EQ(twice.data["error"], "Сейчас ход соперника");
  EXPECT_EQ(game(fetchRecord(*black, started.id)), afterTurn);
}

// Six threads send white's same turn at once, each through a client of its own with white's token.
// Checking the turn and storing the result must act as one step in the server; if two requests
// could both read the old state, more than one would get a 200.
TEST_F(MatchRequests, ATurnSentOnTwoConnectionsAtOnceIsTakenOnce) {
  const json record = fetchRecord(*white, started.id);
  const auto turn = racingTurn(record);
  ASSERT_TRUE(turn.has_value());
  constexpr int senders = 6;
  std::atomic<int> taken{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < senders; ++i) {
    threads.emplace_back([&] {
      Client client(server.port());
      client.token = white->client.token;
      const int status = client.post(path(), movesBody(*turn)).status;
      (status == 200 ? taken : refused).fetch_add(1);
    });
  }
  // The threads hold references to locals of this test, so they must all end before the counters
  // are read and the locals go away.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(taken.load(), 1);
  EXPECT_EQ(refused.load(), senders - 1);
  const json after = fetchRecord(*black, started.id);
  EXPECT_EQ(after["last_moves"], movesBody(*turn)["moves"]);
  EXPECT_EQ(after["turn"], 1);
}

TEST_F(MatchRequests, ResignationEndsTheMatchForBoth) {
  // Either side may resign, also when it is not its turn.
  const Reply resigned = black->client.post(path(), {{"action", "resign"}});
  ASSERT_EQ(resigned.status, 200) << resigned.body;
  const json record = resigned.data["match"];
  EXPECT_EQ(record["status"], "finished");
  // Black gave up while white was to move, so the winner is white, side 0. White's own resignation
  // below then meets a finished match and gets a 409.
  EXPECT_EQ(record["winner"], 0);
  EXPECT_EQ(record["result"], "resigned");
  EXPECT_EQ(fetchRecord(*white, started.id)["winner"], 0);
  EXPECT_EQ(white->client.post(path(), {{"action", "resign"}}).status, 409);
}

// Three refusals are kept apart: 403 for a match between other players, 404 for a number that no
// match has, and 400 for an id that is not a number. The stranger's resignation must also leave
// the match running.
TEST_F(MatchRequests, OnlyTheTwoPlayersSeeTheMatch) {
  Player stranger(server, "Чужой");
  const Reply fetched = stranger.client.get(path());
  EXPECT_EQ(fetched.status, 403);
  EXPECT_EQ(fetched.data["error"], "Это не ваша партия");
  EXPECT_EQ(stranger.client.post(path(), {{"action", "resign"}}).status, 403);
  EXPECT_EQ(fetchRecord(*white, started.id)["status"], "playing");
  EXPECT_EQ(stranger.client.get("match.php?id=999999").status, 404);
  EXPECT_EQ(stranger.client.get("match.php?id=abc").status, 400);
}

TEST_F(MatchRequests, ActivityIsReportedPerSideWithAZone) {
  const json record = fetchRecord(*black, started.id);
  ASSERT_TRUE(record["last_active"].is_array());
  for (const auto& entry : record["last_active"]) {
    // The clock is real here, so the form alone can be checked: 10 characters of date, a space, 8
    // of time and 6 of zone make 25, and the zone starts at index 19.
    const std::string text = entry.get<std::string>();
    // "2026-12-21 21:40:05+00:00"
    ASSERT_EQ(text.size(), 25u) << text;
    EXPECT_EQ(text[10], ' ');
    EXPECT_EQ(text.substr(19), "+00:00");
  }
}

// A number too large for the server's type must be refused, not cut down to one that fits. The
// board is built so that a cut-down number would give a legal turn, which makes such a mistake
// visible as a 200.
TEST_F(MatchRequests, NumbersOutOfRangeAreRefusedWithAText) {
  // One white checker on the bar: every turn starts by entering from -1.
  selvary::Position position = selvary::initialPosition(selvary::Variant::Short);
  *std::max_element(position.points.begin(), position.points.end()) -= 1;
  position.bar[selvary::WHITE] = 1;
  editStored(server, started.id, [&](json& state) {
    state["position"] = positionJson(position);
    state["dice"] = {3, 1};
    state["turn"] = 0;
    // The stored `movable` belongs to the old board and dice. Without it the server has to work
    // out from the new ones whether a turn is possible.
    state.erase("movable");
  });
  const auto turns = selvary::legalTurns(position, selvary::WHITE, selvary::Dice{3, 1}, selvary::Variant::Short, 0);
  ASSERT_FALSE(turns.empty());
  const json turn = movesBody(turns.front());
  // The large values rest on this -1: 2^64 - 1 has the same bits as -1 in 64 bits, and 2^32 - 1
  // has them in 32 bits.
  ASSERT_EQ(turn["moves"][0]["from"], -1);
  const json before = game(fetchRecord(*white, started.id));

  const std::uint64_t all = std::numeric_limits<std::uint64_t>::max();
  // Copies the legal turn and replaces one field of its first move, so that nothing else in the
  // request can be the reason for the refusal.
  const auto withField = [&](const char* field, const json& value) {
    json body = turn;
    body["moves"][0][field] = value;
    return body;
  };
  struct Case {
    const char* name;
    std::string path;
    json body;
    const char* error;
  };
  const std::string matchPath = path();
  const char* badMoves = "Неверный запрос: поле «moves» должно быть списком ходов";
  // The value below the 64-bit range is written as JSON text because no C++ integer type here can
  // hold it; the parser keeps it as a floating-point number.
  const Case cases[] = {
      {"a from of 2^64 - 1, which is -1 to a signed reading", matchPath, withField("from", all), badMoves},
      {"a from of 2^32 - 1", matchPath, withField("from", 4294967295u), badMoves},
      {"a from of 2^63", matchPath, withField("from", std::uint64_t{1} << 63), badMoves},
      {"a from below the smallest 64-bit number", matchPath, json::parse(R"({"action":"move","moves":[{"from":-9223372036854775809,"to":21,"die":3}]})"), badMoves},
      {"a from of 1e300", matchPath, withField("from", 1e300), badMoves},
      {"a to of 2^64 - 1", matchPath, withField("to", all), badMoves},
      {"a die of 2^64 - 5", matchPath, withField("die", all - 4), badMoves},
      {"a join id of 2^64 - 1", "waiting.php", json{{"action", "join"}, {"id", all}},
       "Неверный запрос: поле «id» должно быть числом"},
  };
  for (const Case& c : cases) {
    const Reply refused = white->client.post(c.path, c.body);
    EXPECT_EQ(refused.status, 400) << c.name;
    EXPECT_EQ(refused.data["error"], c.error) << c.name;
    EXPECT_EQ(game(fetchRecord(*white, started.id)), before) << c.name;
  }
  const Reply query = white->client.get("match.php?id=18446744073709551615");
  EXPECT_EQ(query.status, 400);
  EXPECT_EQ(query.data["error"], "Неверный запрос: нужен числовой параметр id");

  // The unspoilt turn is accepted at the end, so the replaced field was what each refusal was
  // about.
  const Reply taken = white->client.post(path(), turn);
  EXPECT_EQ(taken.status, 200) << taken.body;
}

// A stored state that breaks its ranges must lead to an error reply, not to a match played on from
// it. The server has to survive each case and serve the match again once the row is repaired.
TEST_F(MatchRequests, AStoredStateWithNumbersOutOfRangeIsNotPlayed) {
  const json good = storedState(server, started.id);
  const std::uint64_t all = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* field;
    json value;
  };
  // Besides huge numbers there are values just past the range: side 2 where 0 and 1 exist, or 5
  // passes where the fourth in a row already ends the match.
  const Case cases[] = {
      {"turn", 2},      {"turn", all},      {"winner", -1},      {"passes", all}, {"passes", 5},
      {"end", 5},       {"end", all},       {"heads", {0, 5}},   {"heads", {all, 0}},
      {"rolled_at", -1}, {"rolled_at", all},
  };
  for (const Case& c : cases) {
    editStored(server, started.id, [&](json& state) { state[c.field] = c.value; });
    const std::string name = std::string(c.field) + " " + c.value.dump();
    const Reply refused = white->client.get(path());
    EXPECT_EQ(refused.status, 500) << name;
    EXPECT_EQ(refused.data["error"], "Внутренняя ошибка сервера, попробуйте ещё раз") << name;
    // Puts the whole good state back, so that the cases do not add up and the 200 below ties the
    // error to the one changed field.
    editStored(server, started.id, [&](json& state) { state = good; });
    EXPECT_EQ(white->client.get(path()).status, 200) << name;
  }
}

TEST(MatchSides, TheCreatorPlaysEitherColour) {
  TempFolder folder;
  ServerProcess server(folder.path());
  Player creator(server, "Создатель");
  Player joiner(server, "Гость");
  std::set<int> creatorSides;
  // Both colours in 40 fair draws, but for a chance of one in 2^39.
  for (int match = 0; match < 40; ++match) {
    const StartedMatch started = startMatch(creator, joiner);
    const int side = started.creatorRecord["me"].get<int>();
    EXPECT_EQ(started.joinerRecord["me"], 1 - side);
    EXPECT_EQ(started.creatorRecord[side == 0 ? "white_nick" : "black_nick"], "Создатель");
    creatorSides.insert(side);
  }
  // Forty draws that all give white have a chance of 2^-40, and so do forty that all give black;
  // together that is the 2^-39 named above.
  EXPECT_EQ(creatorSides, (std::set<int>{0, 1}));
}

// The lobby must name the match whichever variant it is asked for. After the end, asking the lobby
// does not use up the notice, but asking for the match does, separately for each player.
TEST_F(MatchRequests, TheLobbyNamesTheMatchBeingPlayedUntilItEnds) {
  Player stranger(server, "Чужой");
  const json running = {{"id", started.id}, {"variant", "short"}, {"status", "playing"}};
  for (Player* player : {white, black}) {
    for (const char* variant : {"short", "long"}) {
      const Reply lobby = player->client.get(std::string("waiting.php?variant=") + variant);
      ASSERT_EQ(lobby.status, 200) << lobby.body;
      EXPECT_EQ(lobby.data["running_match"], running) << player->nick << " " << variant;
    }
  }
  const Reply strangers = stranger.client.get("waiting.php?variant=short");
  // The key must be present even when there is nothing to name. This has to stop the test first,
  // because reading a missing key from a const json object is undefined.
  ASSERT_TRUE(strangers.data.contains("running_match"));
  EXPECT_TRUE(strangers.data["running_match"].is_null());

  ASSERT_EQ(black->client.post(path(), {{"action", "resign"}}).status, 200);
  // the resigner has seen the end; the other player, away meanwhile, is told of it until asking about the match
  EXPECT_TRUE(black->client.get("waiting.php?variant=short").data["running_match"].is_null());
  const json ended = {{"id", started.id}, {"variant", "short"}, {"status", "finished"}};
  for (const char* variant : {"short", "long"}) {
    EXPECT_EQ(white->client.get(std::string("waiting.php?variant=") + variant).data["running_match"], ended) << variant;
  }
  EXPECT_EQ(white->client.get(path()).data["match"]["result"], "resigned");
  for (Player* player : {white, black}) {
    const Reply lobby = player->client.get("waiting.php?variant=short");
    ASSERT_TRUE(lobby.data.contains("running_match")) << player->nick;
    EXPECT_TRUE(lobby.data["running_match"].is_null()) << player->nick;
  }
}

// 2027-01-15 08:00:00 UTC on the server's clock, which stands still until a test moves it.
constexpr std::int64_t START = 1'800'000'000'000;
constexpr std::int64_t SECOND = 1000;
constexpr std::int64_t MINUTE = 60 * SECOND;

// A running match on a clock that moves only when the test moves it, so limits can be checked to
// the second. The server is held by pointer so that a test can stop it and start another on the
// same folder.
class TimedMatch : public ::testing::Test {
 protected:
  TimedMatch() {
    started = startMatch(first, second);
    const int firstSide = started.creatorRecord["me"].get<int>();
    white = firstSide == 0 ? &first : &second;
    black = firstSide == 0 ? &second : &first;
  }
  // Stopped, not killed, so that the clock's library removes its shared memory.
  ~TimedMatch() override {
    // The pointer is empty if a test ends between dropping the old process and starting the new
    // one.
    if (server) server->stop();
  }

  std::string path() const { return "match.php?id=" + std::to_string(started.id); }

  // White to move with 6-5 at `rolledAt`, on a position where it cannot,
  // after black's turn `lastMoves`, which left the starting position.
  void storeRollWithoutMoves(const json& position, const json& lastMoves, std::int64_t rolledAt) {
    editStored(*server, started.id, [&](json& state) {
      state["position"] = position;
      // Differs from the locked boards on purpose, so that a test can tell from `state_before`
      // whether the pass has been made.
      state["before"] = selvary::server::positionJson(selvary::initialPosition(selvary::Variant::Short));
      state["last_moves"] = lastMoves;
      state["dice"] = {6, 5};
      state["turn"] = 0;
      // Back to 0 on every call, so that passes from an earlier case do not count towards the draw
      // at the fourth in a row.
      state["passes"] = 0;
      state["rolled_at"] = rolledAt;
      // Left to the server to find that no turn is legal.
      state.erase("movable");
    });
  }

  TempFolder folder;
  // Must come after the folder and before the server, which starts on this clock and needs it for
  // as long as it runs.
  ServerClock clock{folder.path(), START};
  std::unique_ptr<ServerProcess> server = std::make_unique<ServerProcess>(folder.path());
  Player first{server->port(), "Белка"};
  Player second{server->port(), "Стрелка"};
  StartedMatch started;
  Player* white = nullptr;
  Player* black = nullptr;
};

TEST_F(TimedMatch, ARollWithoutMovesStaysUntilTheTurnBeforeItIsReplayedAndPolledOnce) {
  struct Case {
    const char* name;
    json lastMoves;
    std::int64_t delay;  // 750 ms a move of the turn before, and a poll of 1.5 s
  };
  // The delay is 1500 ms plus 750 ms a move: 1500 for none, 1500 + 2 * 750 = 3000 for two and 1500
  // + 4 * 750 = 4500 for four.
  const Case cases[] = {
      {"after a pass", json::array(), 1500},
      {"after two moves", TWO_MOVES, 3000},
      {"after a double", DOUBLE, 4500},
  };
  for (const Case& c : cases) {
    // Puts the roll one millisecond short of its delay, so both players must still see it. The
    // second added below takes it 999 ms past, and the pass is made.
    storeRollWithoutMoves(whiteLocked(), c.lastMoves, clock.now() - c.delay + 1);
    for (Player* player : {white, black}) {
      const json record = fetchRecord(*player, started.id);
      EXPECT_EQ(record["turn"], 0) << c.name;
      EXPECT_EQ(record["dice"], json({6, 5})) << c.name;
      EXPECT_EQ(record["state"], whiteLocked()) << c.name;
      EXPECT_EQ(record["last_moves"], c.lastMoves) << c.name;
      EXPECT_NE(record["state_before"], whiteLocked()) << c.name;
    }
    clock.advance(SECOND);
    const json passed = fetchRecord(*black, started.id);
    EXPECT_EQ(passed["turn"], 1) << c.name;
    EXPECT_EQ(passed["status"], "playing") << c.name;
    EXPECT_EQ(passed["last_moves"], json::array()) << c.name;
    EXPECT_EQ(passed["state_before"], whiteLocked()) << c.name;
    EXPECT_EQ(passed["state"], whiteLocked()) << c.name;
    const auto dice = diceOf(passed);
    EXPECT_TRUE(dice.size() == 2 || (dice.size() == 4 && dice[0] == dice[3])) << c.name;
    EXPECT_EQ(fetchRecord(*white, started.id)["turn"], 1) << c.name;
  }
}

TEST_F(TimedMatch, ARefusedRequestKeepsTheRollThatFellDueBeforeIt) {
  struct Case {
    const char* name;
    Player* sender;
    json body;
  };
  const Case cases[] = {
      // Black's checkers are on 17 to 23; point 5 is white's.
      {"the next side's turn its dice do not allow", black, json{{"action", "move"}, {"moves", {move(5, 11, 6)}}}},
      {"a turn of the side that was passed", white, json{{"action", "move"}, {"moves", {move(-1, 20, 4)}}}},
  };
  for (const Case& c : cases) {
    // Ten seconds are well past the 3 seconds this roll has to stay, so the pass is due before the
    // first request arrives.
    storeRollWithoutMoves(whiteLocked(), TWO_MOVES, clock.now() - 10 * SECOND);
    json rolled;
    // If the refusal threw the new roll away, each attempt would roll again. A fresh roll matches
    // a given one with a chance of 1 in 18 at most, so 19 matches in a row would hardly happen by
    // luck.
    for (int attempt = 0; attempt < 20; ++attempt) {
      const Reply refused = c.sender->client.post(path(), c.body);
      ASSERT_EQ(refused.status, 409) << c.name << ": " << refused.body;
      // What the refused request rolled is stored, and every later one finds it.
      const json stored = storedState(*server, started.id);
      ASSERT_EQ(stored["turn"], 1) << c.name << ", attempt " << attempt;
      if (attempt == 0) rolled = stored["dice"];
      ASSERT_EQ(stored["dice"], rolled) << c.name << ", attempt " << attempt;
    }
    for (Player* player : {white, black}) {
      const json record = fetchRecord(*player, started.id);
      EXPECT_EQ(record["turn"], 1) << c.name;
      EXPECT_EQ(record["dice"], rolled) << c.name;
    }
  }
}

TEST_F(TimedMatch, OnlyThePollerIsActiveAndTheSilentSideToMoveLosesAtSixMinutes) {
  ASSERT_EQ(started.creatorRecord["turn"], 0);
  clock.advance(10 * SECOND);
  json record = fetchRecord(*black, started.id);
  EXPECT_EQ(record["last_active"], json({"2027-01-15 08:00:00+00:00", "2027-01-15 08:00:10+00:00"}));

  clock.set(START + 5 * MINUTE + 59 * SECOND);
  record = fetchRecord(*black, started.id);
  EXPECT_EQ(record["status"], "playing");
  EXPECT_EQ(record["last_active"], json({"2027-01-15 08:00:00+00:00", "2027-01-15 08:05:59+00:00"}));

  // The limit is inclusive: white's last sign of life was at the start, and at exactly 6:00 the
  // match is lost. Black's polls keep black active but do nothing for white.
  clock.set(START + 6 * MINUTE);
  record = fetchRecord(*black, started.id);
  EXPECT_EQ(record["status"], "finished");
  EXPECT_EQ(record["winner"], 1);
  EXPECT_EQ(record["result"], "silence");
  EXPECT_EQ(record["last_active"][0], "2027-01-15 08:00:00+00:00");
}

// Both sides ask every 30 seconds, so the six minutes of silence never build up and the age of the
// roll alone decides. The result is still reported as "silence".
TEST_F(TimedMatch, TheSideToMoveThatSitsOnItsRollForTenMinutesLosesHoweverOftenItAsks) {
  ASSERT_EQ(started.creatorRecord["turn"], 0);
  const json dice = started.creatorRecord["dice"];
  for (std::int64_t at = START + 30 * SECOND; at < START + 10 * MINUTE; at += 30 * SECOND) {
    clock.set(at);
    for (Player* player : {white, black}) {
      const json record = fetchRecord(*player, started.id);
      ASSERT_EQ(record["status"], "playing") << "at " << (at - START) / SECOND << " s";
      ASSERT_EQ(record["dice"], dice);
    }
  }
  clock.set(START + 9 * MINUTE + 59 * SECOND);
  EXPECT_EQ(fetchRecord(*white, started.id)["status"], "playing") << "9:59 after the roll";
  clock.set(START + 10 * MINUTE);
  for (Player* player : {white, black}) {
    const json record = fetchRecord(*player, started.id);
    EXPECT_EQ(record["status"], "finished") << "10:00 after the roll";
    EXPECT_EQ(record["winner"], 1);
    EXPECT_EQ(record["result"], "silence");
  }
}

TEST_F(TimedMatch, TheTimeTheServerWasDownIsNoSilence) {
  EXPECT_EQ(server->stop(), 0);
  server.reset();
  // Seven minutes down, while both pages kept asking in vain.
  clock.set(START + 7 * MINUTE);
  server = std::make_unique<ServerProcess>(folder.path());
  // The players' own clients were made for the port of the stopped process. Their tokens still
  // work, as the new process runs on the same folder.
  Client blackClient(server->port());
  blackClient.token = black->client.token;
  Client whiteClient(server->port());
  whiteClient.token = white->client.token;
  for (Client* client : {&blackClient, &whiteClient}) {
    const Reply reply = client->get(path());
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.data["match"]["status"], "playing");
    EXPECT_TRUE(reply.data["match"]["winner"].is_null());
    // Nobody reads as absent while nobody could ask: from the first answer on.
    EXPECT_EQ(reply.data["match"]["last_active"], json({"2027-01-15 08:07:00+00:00", "2027-01-15 08:07:00+00:00"}));
  }

  // From here on silence counts again: white, to move, stays away.
  clock.set(START + 7 * MINUTE + 5 * MINUTE + 59 * SECOND);
  // The roll is 12:59 old by the clock, past the ten minutes a side may sit on it, yet the match
  // goes on: the seven minutes down are left out of that limit too.
  EXPECT_EQ(blackClient.get(path()).data["match"]["status"], "playing");
  clock.set(START + 7 * MINUTE + 6 * MINUTE);
  const json record = blackClient.get(path()).data["match"];
  EXPECT_EQ(record["status"], "finished");
  EXPECT_EQ(record["winner"], 1);
  EXPECT_EQ(record["result"], "silence");
}

TEST_F(TimedMatch, TheFourthPassInARowEndsInADraw) {
  storeRollWithoutMoves(bothLocked(), TWO_MOVES, clock.now());
  // White's pass after 3 s gives turn 1, black's gives 0 and white's second gives 1. The fourth,
  // black's, falls due after the loop and ends the match.
  const int turns[] = {1, 0, 1};
  clock.advance(3 * SECOND);
  for (const int turn : turns) {
    const json record = fetchRecord(*white, started.id);
    EXPECT_EQ(record["status"], "playing");
    EXPECT_EQ(record["turn"], turn);
    EXPECT_EQ(record["last_moves"], json::array());
    // Each pass's roll stays 1.5 s before it is passed in turn.
    clock.advance(2 * SECOND);
  }
  const json record = fetchRecord(*black, started.id);
  EXPECT_EQ(record["status"], "finished");
  EXPECT_EQ(record["result"], "draw");
  EXPECT_TRUE(record["winner"].is_null());
  EXPECT_TRUE(record["turn"].is_null());
  EXPECT_EQ(record["state"], bothLocked());
}

TEST_F(TimedMatch, RecordsCarryTheServersTime) {
  EXPECT_EQ(started.creatorRecord["server_time"], "2027-01-15 08:00:00+00:00");
  clock.advance(5 * SECOND);
  const json record = fetchRecord(*white, started.id);
  EXPECT_EQ(record["server_time"], "2027-01-15 08:00:05+00:00");
  clock.advance(MINUTE);
  // The turn comes from the record fetched a minute earlier. It is still good, because the roll
  // stands until white plays it or runs out of time.
  const auto turn = racingTurn(record);
  ASSERT_TRUE(turn.has_value());
  const Reply taken = white->client.post(path(), movesBody(*turn));
  ASSERT_EQ(taken.status, 200) << taken.body;
  EXPECT_EQ(taken.data["match"]["server_time"], "2027-01-15 08:01:05+00:00");
  clock.advance(SECOND);
  const Reply resigned = black->client.post(path(), {{"action", "resign"}});
  EXPECT_EQ(resigned.data["match"]["server_time"], "2027-01-15 08:01:06+00:00");
}

TEST_F(TimedMatch, AMatchLostBySilenceIsNamedAsEndedToEachPlayerUntilTheyAskAboutIt) {
  const json running = {{"id", started.id}, {"variant", "short"}, {"status", "playing"}};
  EXPECT_EQ(white->client.get("waiting.php?variant=short").data["running_match"], running);
  // Nobody asks about the match meanwhile; the lobby finds it over all the same.
  clock.set(START + 6 * MINUTE);
  const json ended = {{"id", started.id}, {"variant", "short"}, {"status", "finished"}};
  for (Player* player : {white, black}) {
    EXPECT_EQ(player->client.get("waiting.php?variant=long").data["running_match"], ended) << player->nick;
  }
  clock.advance(SECOND);
  // White's question about the match clears the notice for white alone; black keeps being told
  // until black asks as well.
  EXPECT_EQ(fetchRecord(*white, started.id)["result"], "silence");
  EXPECT_TRUE(white->client.get("waiting.php?variant=short").data["running_match"].is_null());
  EXPECT_EQ(black->client.get("waiting.php?variant=short").data["running_match"], ended);
  EXPECT_EQ(fetchRecord(*black, started.id)["result"], "silence");
  EXPECT_TRUE(black->client.get("waiting.php?variant=short").data["running_match"].is_null());
}

}  // namespace
}  // namespace selvary::server::testing
