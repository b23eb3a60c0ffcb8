/*
 * Plays through the HTTP interface as clients would, from health check and guest login to a
 * waiting game and a complete match. The fixture gives a test its own server and folder, so
 * accounts and waiting games do not leak between tests. Two players go through create, join and
 * two confirmations, then take turns until someone has borne off. Most steps look at the same
 * record from both sides, since fields such as "me" and "ready_me" depend on who asks.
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
  // Declared before the server because members are built in order and destroyed in reverse: the
  // folder exists before the process starts and is removed after it is gone.
  TempFolder folder;
  ServerProcess server{folder.path()};
};

TEST_F(ServerFlow, HealthAnswersWithoutAToken) {
  Client client(server.port());
  const Reply reply = client.get("health.php");
  EXPECT_EQ(reply.status, 200);
  // The whole body is compared, so an extra field would fail as well.
  EXPECT_EQ(reply.data, json({{"ok", true}}));
}

TEST_F(ServerFlow, GuestLoginTrimsTheNickAndGivesAToken) {
  Client client(server.port());
  // Spaces on both sides of the nick check that both ends are trimmed.
  const Reply reply = client.post("guest.php", {{"nick", "  Анна  "}});
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.data.at("nick"), "Анна");
  EXPECT_EQ(reply.data.at("guest"), true);
  EXPECT_EQ(reply.data.at("token").get<std::string>().size(), 64u);
}

TEST_F(ServerFlow, WaitingGameFromCreateToStart) {
  Player creator(server, "Создатель");
  Player joiner(server, "Гость");

  const Reply created = creator.client.post("waiting.php", {{"action", "create"}, {"variant", "long"}});
  ASSERT_EQ(created.status, 200) << created.body;
  const json waiting = created.data.at("waiting");
  EXPECT_EQ(waiting.at("status"), "waiting");
  EXPECT_EQ(waiting.at("variant"), "long");
  EXPECT_EQ(waiting.at("ttl_sec"), 600);
  EXPECT_EQ(waiting.at("creator_nick"), "Создатель");
  EXPECT_TRUE(waiting.at("joiner_nick").is_null());
  EXPECT_EQ(waiting.at("ready_me"), false);
  // The create request named only the variant, so these are the rules the server fills in by
  // itself.
  EXPECT_EQ(waiting.at("rules"), json({{"first_roll", "white"}, {"double_cube", false}, {"long_double_head", 1},
                                    {"time_limit", 0}}));
  // Kept as JSON so that it goes back in request bodies with its type unchanged; dump() turns it
  // into text for the query strings.
  const json id = waiting.at("id");

  // Listed per variant, for others only.
  const Reply listed = joiner.client.get("waiting.php?variant=long");
  ASSERT_EQ(listed.status, 200);
  ASSERT_EQ(listed.data.at("matches").size(), 1u);
  const json entry = listed.data.at("matches").at(0);
  EXPECT_EQ(entry.at("id"), id);
  EXPECT_EQ(entry.at("creator_nick"), "Создатель");
  EXPECT_EQ(entry.at("alive"), true);
  EXPECT_EQ(entry.at("variant"), "long");
  // An empty list is expected for the other variant, and for the creator, who must not be offered
  // their own game.
  EXPECT_EQ(joiner.client.get("waiting.php?variant=short").data.at("matches"), json::array());
  EXPECT_EQ(creator.client.get("waiting.php?variant=long").data.at("matches"), json::array());

  const Reply joined = joiner.client.post("waiting.php", {{"action", "join"}, {"id", id}});
  ASSERT_EQ(joined.status, 200) << joined.body;
  EXPECT_EQ(joined.data.at("waiting").at("status"), "matched");
  EXPECT_EQ(joined.data.at("waiting").at("joiner_nick"), "Гость");
  // Once matched, the game leaves the list, so a third player could not pick it.
  EXPECT_EQ(joiner.client.get("waiting.php?variant=long").data.at("matches"), json::array());

  const Reply seen = creator.client.get("waiting.php?status=1&id=" + id.dump());
  ASSERT_EQ(seen.status, 200);
  EXPECT_EQ(seen.data.at("status"), "matched");
  EXPECT_EQ(seen.data.at("waiting").at("joiner_nick"), "Гость");

  const Reply joinerReady = joiner.client.post("waiting.php", {{"action", "ready"}, {"id", id}});
  ASSERT_EQ(joinerReady.status, 200);
  // One confirmation is not enough. The match appears only in the answer to the second, here the
  // creator's.
  EXPECT_FALSE(joinerReady.data.contains("match"));
  EXPECT_EQ(joinerReady.data.at("waiting").at("ready_me"), true);

  const Reply creatorReady = creator.client.post("waiting.php", {{"action", "ready"}, {"id", id}});
  ASSERT_EQ(creatorReady.status, 200);
  const json record = creatorReady.data.at("match");
  EXPECT_EQ(record.at("status"), "playing");
  EXPECT_EQ(record.at("variant"), "long");
  EXPECT_EQ(record.at("turn"), 0);
  // No turn has been taken yet, so there is no earlier state and there are no moves to replay.
  EXPECT_TRUE(record.at("state_before").is_null());
  EXPECT_EQ(record.at("last_moves"), json::array());
  EXPECT_EQ(record.at("heads"), json({0, 0}));
  const auto dice = diceOf(record);
  // Two dice, or four when a double is rolled: a 3-3 comes as 3, 3, 3, 3. For four dice only the
  // first and last are compared.
  EXPECT_TRUE(dice.size() == 2 || (dice.size() == 4 && dice[0] == dice[3]));

  // The one who confirmed first finds the started match by polling.
  const Reply started = joiner.client.get("waiting.php?status=1&id=" + id.dump());
  ASSERT_EQ(started.data.at("status"), "started");
  EXPECT_EQ(started.data.at("match").at("id"), record.at("id"));
  // The sides are 0 and 1, so the opponent of side 0 is 1 - 0 = 1 and the other way round.
  EXPECT_EQ(started.data.at("match").at("me"), 1 - record.at("me").get<int>());
  const int creatorSide = record.at("me").get<int>();
  // The creator may get either side, so the expected nick fields are chosen from "me": side 0 is
  // white, side 1 is black.
  EXPECT_EQ(record[creatorSide == 0 ? "white_nick" : "black_nick"], "Создатель");
  EXPECT_EQ(record[creatorSide == 0 ? "black_nick" : "white_nick"], "Гость");
}

TEST_F(ServerFlow, TwoPlayersPlayAWholeMatchToItsEnd) {
  Player first(server, "Первый");
  Player second(server, "Второй");
  const StartedMatch match = startMatch(first, second);
  Player* bySide[2];
  bySide[match.creatorRecord.at("me").get<int>()] = &first;
  bySide[match.joinerRecord.at("me").get<int>()] = &second;

  json record = match.creatorRecord;
  int turnsTaken = 0;
  int passes = 0;
  // The limit of 600 steps keeps a match that never ends from hanging the test; the status
  // assertion after the loop then fails. Waiting for a pass uses up steps too.
  for (int step = 0; step < 600 && record.at("status") == "playing"; ++step) {
    const int side = record.at("turn").get<int>();
    Player& mover = *bySide[side];
    // The record may come from the opponent's view, so it is fetched again as the mover before a
    // turn is chosen from it.
    record = fetchRecord(mover, match.id);
    if (record.at("status") != "playing") break;
    const auto turn = racingTurn(record);
    if (!turn) {
      // The server passes the roll by itself a little later.
      std::this_thread::sleep_for(300ms);
      const json later = fetchRecord(*bySide[1 - side], match.id);
      // If the turn has not changed, the server has not passed yet and the next step looks again.
      // After a pass the board is the same before and after, with no moves to replay.
      if (later.at("turn") != side) {
        ++passes;
        EXPECT_EQ(later.at("last_moves"), json::array());
        EXPECT_EQ(later.at("state_before"), record.at("state"));
        EXPECT_EQ(later.at("state"), record.at("state"));
      }
      record = later;
      continue;
    }
    const Reply taken = mover.client.post("match.php?id=" + std::to_string(match.id), movesBody(*turn));
    ASSERT_EQ(taken.status, 200) << taken.body;
    ++turnsTaken;
    const json after = taken.data.at("match");
    EXPECT_EQ(after.at("state_before"), record.at("state"));
    EXPECT_EQ(after.at("last_moves"), movesBody(*turn).at("moves"));
    // The expected position is worked out here with applyMoves from the state before the turn, so
    // the server's result is checked against the rules and not just against its own answer.
    EXPECT_EQ(positionOf(after.at("state")), selvary::applyMoves(positionOf(record.at("state")), side, *turn));
    // The opponent sees the same turn to replay.
    const json seen = fetchRecord(*bySide[1 - side], match.id);
    EXPECT_EQ(seen.at("last_moves"), after.at("last_moves"));
    EXPECT_EQ(seen.at("state_before"), after.at("state_before"));
    // The loop goes on from the opponent's view, which also shows when this turn has ended the
    // match.
    record = seen;
  }
  ASSERT_EQ(record.at("status"), "finished") << "after " << turnsTaken << " turns and " << passes << " passes";
  // Checked before the conversion below, because get<int>() throws on a null winner.
  ASSERT_TRUE(record.at("winner").is_number_integer());
  const int winner = record.at("winner").get<int>();
  // The winner is a side index, so it also picks that side's entry in "off": with winner 1, off[1]
  // must be 15.
  EXPECT_EQ(record.at("state").at("off").at(winner), 15);
  EXPECT_EQ(record.at("result"), "borne_off");
  EXPECT_TRUE(record.at("turn").is_null());
  EXPECT_EQ(record.at("dice"), json::array());
  const json loserView = fetchRecord(*bySide[1 - winner], match.id);
  EXPECT_EQ(loserView.at("winner"), winner);
  EXPECT_EQ(loserView.at("status"), "finished");
  // The loser tries to resign after the end. The server must answer with a conflict, as the result
  // is already settled.
  const Reply late = bySide[1 - winner]->client.post("match.php?id=" + std::to_string(match.id),
                                                     {{"action", "resign"}});
  EXPECT_EQ(late.status, 409);
}

}  // namespace
}  // namespace selvary::server::testing
