/*
 * Runs a real server process and checks over HTTP what match.php answers and what record it keeps.
 * Every test gets a new folder, a new server and a match already started between two signed-in
 * players, then posts turns or resignations and fetches the record again. States that would take
 * long or lucky play to reach, such as a locked position or a long silence, are written straight
 * into the server's database, and the next fetch shows how the server deals with them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "clock.hpp"
#include "match_rules.hpp"
#include "players.hpp"
#include "storage.hpp"
#include "selvary/turns.hpp"

namespace selvary::server::testing {
namespace {

class MatchRequests : public ::testing::Test {
 protected:
  MatchRequests() : first(server, "Белка"), second(server, "Стрелка") {
    started = startMatch(first, second);
    // The creator may get either side, so the tests never assume that first is white. Side 0 is
    // white and side 1 is black, as in the winner and turn fields below.
    const int firstSide = started.creatorRecord["me"].get<int>();
    white = firstSide == 0 ? &first : &second;
    black = firstSide == 0 ? &second : &first;
  }

  std::string path() const { return "match.php?id=" + std::to_string(started.id); }

  // The fields that a refused turn must leave as they were.
  static json game(const json& record) {
    // The activity times are left out of this comparison, so a refused request may still count as
    // a sign of life.
    return json{{"state", record["state"]},   {"state_before", record["state_before"]},
                {"last_moves", record["last_moves"]}, {"dice", record["dice"]},
                {"turn", record["turn"]},     {"status", record["status"]},
                {"heads", record["heads"]},   {"winner", record["winner"]}};
  }

  // Changes the stored match as another server process on the same data could.
  template <typename Change>
  void editStored(Change change) {
    Connection connection(server.database().string());
    json state;
    {
      Query query = connection.query("SELECT state FROM matches WHERE id = ?");
      query.bind(1, started.id);
      // A failed ASSERT returns from this helper only, which is why it is void; the calling test
      // goes on. The inner scope ends the SELECT before the UPDATE runs on the same connection.
      ASSERT_TRUE(query.step());
      state = json::parse(query.text(0));
    }
    change(state);
    connection.query("UPDATE matches SET state = ? WHERE id = ?").bind(1, state.dump()).bind(2, started.id).run();
  }

  // The order of these members matters. The server needs the folder, the players need the server's
  // port, and destruction in reverse order ends the server before its folder is removed.
  TempFolder folder;
  ServerProcess server{folder.path()};
  Player first;
  Player second;
  StartedMatch started;
  Player* white = nullptr;
  Player* black = nullptr;
};

TEST_F(MatchRequests, RefusedTurnsLeaveTheRecordUnchanged) {
  json record = fetchRecord(*white, started.id);
  // The first roll of a match always allows a whole turn of two moves or more.
  const auto turn = racingTurn(record);
  ASSERT_TRUE(turn.has_value());
  const selvary::Dice dice = diceOf(record);
  const json before = game(record);

  selvary::MoveSequence partial;
  partial.push_back((*turn)[0]);
  selvary::MoveSequence otherDie = *turn;
  // Picks a die that is surely not in the roll: 3-1 gives 6, 6-3 gives 1 and 6-1 gives 2. The
  // target is moved along with it, so the move agrees with its die and only the roll speaks
  // against it.
  const int unrolled = dice[0] == 6 || dice[1] == 6 ? (dice[0] == 1 || dice[1] == 1 ? 2 : 1) : 6;
  otherDie[0].die = static_cast<std::int8_t>(unrolled);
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
    // Fetched anew after each refusal, so a turn that was partly applied would show up under the
    // name of its own case.
    EXPECT_EQ(game(fetchRecord(*white, started.id)), before) << c.name;
  }

  const Reply taken = white->client.post(path(), movesBody(*turn));
  ASSERT_EQ(taken.status, 200) << taken.body;
  const json afterTurn = game(taken.data["match"]);
  // The same body is refused now because the first post handed the turn to black.
  const Reply twice = white->client.post(path(), movesBody(*turn));
  EXPECT_EQ(twice.status, 409);
  EXPECT_EQ(twice.data["error"], "Сейчас ход соперника");
  EXPECT_EQ(game(fetchRecord(*black, started.id)), afterTurn);
}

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
      // Each thread needs its own Client, since a Client keeps one connection and has no lock.
      // Sharing the token makes all six of them the same player.
      Client client(server.port());
      client.token = white->client.token;
      const int status = client.post(path(), movesBody(*turn)).status;
      (status == 200 ? taken : refused).fetch_add(1);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(taken.load(), 1);
  // Any status other than 200 lands in this counter, so the two counters together account for
  // every sender.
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
  EXPECT_EQ(record["winner"], 0);
  EXPECT_EQ(record["result"], "resigned");
  EXPECT_EQ(fetchRecord(*white, started.id)["winner"], 0);
  // White's later resignation is refused, so it cannot turn the finished result round.
  EXPECT_EQ(white->client.post(path(), {{"action", "resign"}}).status, 409);
}

TEST_F(MatchRequests, OnlyTheTwoPlayersSeeTheMatch) {
  Player stranger(server, "Чужой");
  const Reply fetched = stranger.client.get(path());
  EXPECT_EQ(fetched.status, 403);
  EXPECT_EQ(fetched.data["error"], "Это не ваша партия");
  EXPECT_EQ(stranger.client.post(path(), {{"action", "resign"}}).status, 403);
  EXPECT_EQ(fetchRecord(*white, started.id)["status"], "playing");
  // An unknown id and an id that is not a number get answers of their own, apart from the 403 for
  // a match between others.
  EXPECT_EQ(stranger.client.get("match.php?id=999999").status, 404);
  EXPECT_EQ(stranger.client.get("match.php?id=abc").status, 400);
}

TEST_F(MatchRequests, ARollWithoutMovesReachesBothPlayersBeforeItPasses) {
  // White on the bar before black's closed home.
  json points = json::array();
  for (int point = 0; point < 24; ++point) {
    // Positive counts are white, negative ones black. White has 7 × 2 checkers and one on the bar,
    // black 3 + 6 × 2, so both have 15. White would enter with 6 on point 18 and with 5 on point
    // 19, and black holds both with two checkers.
    points.push_back(point <= 5 || point == 6 ? 2 : point == 17 ? -3 : point >= 18 ? -2 : 0);
  }
  const json locked = {{"points", points}, {"bar", {1, 0}}, {"off", {0, 0}}};
  editStored([&](json& state) {
    state["position"] = locked;
    state["dice"] = {6, 5};
    // Dates the roll to this moment, so that both fetches below fall inside the delay before the
    // pass.
    state["rolled_at"] = systemClock()();
    // Left to the server to find that no turn is legal.
    state.erase("movable");
  });
  for (Player* player : {white, black}) {
    const json record = fetchRecord(*player, started.id);
    EXPECT_EQ(record["turn"], 0);
    EXPECT_EQ(record["dice"], json({6, 5}));
    EXPECT_EQ(record["state"], locked);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(PASS_DELAY_MS + 200));
  const json passed = fetchRecord(*black, started.id);
  EXPECT_EQ(passed["turn"], 1);
  EXPECT_EQ(passed["last_moves"], json::array());
  // A pass moves nothing, so the position before it and after it is the same.
  EXPECT_EQ(passed["state_before"], locked);
  EXPECT_EQ(passed["state"], locked);
  // The new roll is random, so only its count is checked: two dice, or four for a double.
  EXPECT_EQ(diceOf(passed).size() % 2, 0u);
  // The turn stays with black, which can play any roll: from point 17 the dice 1 to 6 lead to its
  // own points 18 to 23.
  EXPECT_EQ(fetchRecord(*white, started.id)["turn"], 1);
}

TEST_F(MatchRequests, TheSilentSideToMoveLosesAfterSixMinutes) {
  {
    Connection connection(server.database().string());
    // Activity has columns of its own beside the state, so editStored cannot reach it. The extra
    // second puts white clearly past the limit.
    connection.query("UPDATE matches SET white_active = ? WHERE id = ?")
        .bind(1, systemClock()() - SILENCE_LIMIT_MS - 1000)
        .bind(2, started.id)
        .run();
  }
  // Black asks, so white stays silent.
  const json record = fetchRecord(*black, started.id);
  EXPECT_EQ(record["status"], "finished");
  EXPECT_EQ(record["winner"], 1);
  EXPECT_EQ(record["result"], "silence");
}

TEST_F(MatchRequests, ActivityIsReportedPerSideWithAZone) {
  const json record = fetchRecord(*black, started.id);
  ASSERT_TRUE(record["last_active"].is_array());
  for (const auto& entry : record["last_active"]) {
    const std::string text = entry.get<std::string>();
    // "2026-12-21 21:40:05+00:00"
    ASSERT_EQ(text.size(), 25u) << text;
    // Nineteen characters of date and time and six of zone make up the 25.
    EXPECT_EQ(text[10], ' ');
    EXPECT_EQ(text.substr(19), "+00:00");
  }
}

}  // namespace
}  // namespace selvary::server::testing
