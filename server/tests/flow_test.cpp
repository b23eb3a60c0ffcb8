/*
 * Plays the normal course of the game against a running server: guest login, a waiting game that
 * is created, joined and confirmed by both players, then a whole match to its end. Replies from
 * both players are compared at each stage, since each learns of the other's actions only by asking
 * again. The match test also recomputes each position with the shared rules code, so server and
 * rules must agree.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "players.hpp"
#include "selvary/turns.hpp"

namespace selvary::server::testing {
namespace {

using namespace std::chrono_literals;

class ServerFlow : public ::testing::Test {
 protected:
  TempFolder folder;
  ServerProcess server{folder.path()};
};

TEST_F(ServerFlow, HealthAnswersWithoutAToken) {
  Client client(server.port());
  const Reply reply = client.get("health.php");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.data, json({{"ok", true}}));
}

TEST_F(ServerFlow, GuestLoginTrimsTheNickAndGivesAToken) {
  Client client(server.port());
  const Reply reply = client.post("guest.php", {{"nick", "  Анна  "}});
  ASSERT_EQ(reply.status, 200);
  // The blanks around the nick are removed, and the reply gives the nick as it was kept.
  EXPECT_EQ(reply.data["nick"], "Анна");
  EXPECT_EQ(reply.data["guest"], true);
  EXPECT_EQ(reply.data["token"].get<std::string>().size(), 64u);
}

TEST_F(ServerFlow, WaitingGameFromCreateToStart) {
  Player creator(server, "Создатель");
  Player joiner(server, "Гость");

  const Reply created = creator.client.post("waiting.php", {{"action", "create"}, {"variant", "long"}});
  ASSERT_EQ(created.status, 200) << created.body;
  const json waiting = created.data["waiting"];
  EXPECT_EQ(waiting["status"], "waiting");
  EXPECT_EQ(waiting["variant"], "long");
  // The ten minutes of WAITING_LIFETIME_MS, expressed in seconds.
  EXPECT_EQ(waiting["ttl_sec"], 600);
  EXPECT_EQ(waiting["creator_nick"], "Создатель");
  EXPECT_TRUE(waiting["joiner_nick"].is_null());
  EXPECT_EQ(waiting["ready_me"], false);
  // The create request named no rules, so these are the defaults the server fills in.
  EXPECT_EQ(waiting["rules"], json({{"first_roll", "white"}, {"double_cube", false}, {"long_double_head", 1},
                                    {"time_limit", 0}}));
  const json id = waiting["id"];

  // Listed per variant, for others only.
  const Reply listed = joiner.client.get("waiting.php?variant=long");
  ASSERT_EQ(listed.status, 200);
  ASSERT_EQ(listed.data["matches"].size(), 1u);
  const json entry = listed.data["matches"][0];
  EXPECT_EQ(entry["id"], id);
  EXPECT_EQ(entry["creator_nick"], "Создатель");
  EXPECT_EQ(entry["alive"], true);
  EXPECT_EQ(entry["variant"], "long");
  EXPECT_EQ(joiner.client.get("waiting.php?variant=short").data["matches"], json::array());
  // The creator asks for the same variant but does not see a game of their own.
  EXPECT_EQ(creator.client.get("waiting.php?variant=long").data["matches"], json::array());

  const Reply joined = joiner.client.post("waiting.php", {{"action", "join"}, {"id", id}});
  ASSERT_EQ(joined.status, 200) << joined.body;
  EXPECT_EQ(joined.data["waiting"]["status"], "matched");
  EXPECT_EQ(joined.data["waiting"]["joiner_nick"], "Гость");
  // Once joined, the game is no longer open and leaves the list.
  EXPECT_EQ(joiner.client.get("waiting.php?variant=long").data["matches"], json::array());

  const Reply seen = creator.client.get("waiting.php?status=1&id=" + id.dump());
  ASSERT_EQ(seen.status, 200);
  EXPECT_EQ(seen.data["status"], "matched");
  EXPECT_EQ(seen.data["waiting"]["joiner_nick"], "Гость");

  const Reply joinerReady = joiner.client.post("waiting.php", {{"action", "ready"}, {"id", id}});
  ASSERT_EQ(joinerReady.status, 200);
  // One confirmation is not enough: the reply still describes the waiting game and has no match in
  // it.
  EXPECT_FALSE(joinerReady.data.contains("match"));
  EXPECT_EQ(joinerReady.data["waiting"]["ready_me"], true);

  const Reply creatorReady = creator.client.post("waiting.php", {{"action", "ready"}, {"id", id}});
  ASSERT_EQ(creatorReady.status, 200);
  // The second confirmation starts the match, and its reply carries the record directly, so this
  // player does not need to poll.
  const json record = creatorReady.data["match"];
  EXPECT_EQ(record["status"], "playing");
  EXPECT_EQ(record["variant"], "long");
  EXPECT_EQ(record["turn"], 0);
  // No turn has been played, so there is no earlier position and there are no moves to replay.
  EXPECT_TRUE(record["state_before"].is_null());
  EXPECT_EQ(record["last_moves"], json::array());
  EXPECT_EQ(record["heads"], json({0, 0}));
  const auto dice = diceOf(record);
  // A double is sent as four equal dice: a roll of 6 and 6 arrives as four sixes, any other roll
  // as two numbers.
  EXPECT_TRUE(dice.size() == 2 || (dice.size() == 4 && dice[0] == dice[3]));

  // The one who confirmed first finds the started match by polling.
  const Reply started = joiner.client.get("waiting.php?status=1&id=" + id.dump());
  ASSERT_EQ(started.data["status"], "started");
  EXPECT_EQ(started.data["match"]["id"], record["id"]);
  // Sides are 0 and 1, so one minus a side is the opponent's. The same match must give the two
  // players opposite sides.
  EXPECT_EQ(started.data["match"]["me"], 1 - record["me"].get<int>());
  const int creatorSide = record["me"].get<int>();
  // Which player gets White is not fixed, so the expected nick field follows from the side in the
  // record. Side 0 is White.
  EXPECT_EQ(record[creatorSide == 0 ? "white_nick" : "black_nick"], "Создатель");
  EXPECT_EQ(record[creatorSide == 0 ? "black_nick" : "white_nick"], "Гость");
}

TEST_F(ServerFlow, TwoPlayersPlayAWholeMatchToItsEnd) {
  Player first(server, "Первый");
  Player second(server, "Второй");
  const StartedMatch match = startMatch(first, second);
  Player* bySide[2];
  bySide[match.creatorRecord["me"].get<int>()] = &first;
  bySide[match.joinerRecord["me"].get<int>()] = &second;

  json record = match.creatorRecord;
  int turnsTaken = 0;
  int passes = 0;
  // The bound of 600 steps keeps a match that makes no progress from running for ever; the status
  // check after the loop then fails.
  for (int step = 0; step < 600 && record["status"] == "playing"; ++step) {
    const int side = record["turn"].get<int>();
    Player& mover = *bySide[side];
    // Reads the record again as the player to move, whose turn is about to be chosen from it.
    record = fetchRecord(mover, match.id);
    if (record["status"] != "playing") break;
    const auto turn = racingTurn(record);
    if (!turn) {
      // The server passes the roll by itself a little later.
      std::this_thread::sleep_for(300ms);
      const json later = fetchRecord(*bySide[1 - side], match.id);
      // If the turn is still with the same side, the server has not passed yet, and the next step
      // looks again. After a pass the position must be unchanged and the list of moves empty.
      if (later["turn"] != side) {
        ++passes;
        EXPECT_EQ(later["last_moves"], json::array());
        EXPECT_EQ(later["state_before"], record["state"]);
        EXPECT_EQ(later["state"], record["state"]);
      }
      record = later;
      continue;
    }
    const Reply taken = mover.client.post("match.php?id=" + std::to_string(match.id), movesBody(*turn));
    ASSERT_EQ(taken.status, 200) << taken.body;
    ++turnsTaken;
    const json after = taken.data["match"];
    EXPECT_EQ(after["state_before"], record["state"]);
    EXPECT_EQ(after["last_moves"], movesBody(*turn)["moves"]);
    // Applies the same moves locally to the position before the turn and expects the server to
    // have reached the same result.
    EXPECT_EQ(positionOf(after["state"]), selvary::applyMoves(positionOf(record["state"]), side, *turn));
    // The opponent sees the same turn to replay.
    const json seen = fetchRecord(*bySide[1 - side], match.id);
    EXPECT_EQ(seen["last_moves"], after["last_moves"]);
    EXPECT_EQ(seen["state_before"], after["state_before"]);
    // The opponent's view becomes the start of the next step, so the following turn is also
    // checked against what the other player was shown.
    record = seen;
  }
  ASSERT_EQ(record["status"], "finished") << "after " << turnsTaken << " turns and " << passes << " passes";
  ASSERT_TRUE(record["winner"].is_number_integer());
  const int winner = record["winner"].get<int>();
  // A side has 15 checkers, so the winner must have borne off all of them.
  EXPECT_EQ(record["state"]["off"][winner], 15);
  EXPECT_EQ(record["result"], "borne_off");
  // A finished match has nobody to move and no dice.
  EXPECT_TRUE(record["turn"].is_null());
  EXPECT_EQ(record["dice"], json::array());
  const json loserView = fetchRecord(*bySide[1 - winner], match.id);
  EXPECT_EQ(loserView["winner"], winner);
  EXPECT_EQ(loserView["status"], "finished");
  // The loser cannot act on a match that is over: resigning now is a conflict and gets 409.
  const Reply late = bySide[1 - winner]->client.post("match.php?id=" + std::to_string(match.id),
                                                     {{"action", "resign"}});
  EXPECT_EQ(late.status, 409);
}

}  // namespace
}  // namespace selvary::server::testing
