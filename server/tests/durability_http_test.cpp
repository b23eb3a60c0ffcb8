/*
 * Checks that matches and accounts outlive the server process. Both tests play real turns over
 * HTTP, end the process, start another on the same folder and compare what it returns with what
 * was seen before. The first stops the server in an orderly way; the second kills it while a
 * thread is still sending turns, and so must allow for one turn whose answer never arrived.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "players.hpp"

namespace selvary::server::testing {
namespace {

using namespace std::chrono_literals;

// Players indexed by side number, 0 or 1, as the records give it in "me" and "turn". The pointers
// are borrowed, so the players must outlive this.
struct Sides {
  Player* bySide[2];
};

Sides sidesOf(const StartedMatch& match, Player& creator, Player& joiner) {
  Sides sides{};
  sides.bySide[match.creatorRecord["me"].get<int>()] = &creator;
  sides.bySide[match.joinerRecord["me"].get<int>()] = &joiner;
  return sides;
}

// One turn of whoever is to move; false when the server has passed or is about to.
bool playOneTurn(Sides& sides, std::int64_t matchId, json& lastTaken) {
  // Either side's record tells whose turn it is, so side 0 is asked first, and the record is then
  // fetched again as the player who is to move.
  const json probe = fetchRecord(*sides.bySide[0], matchId);
  if (probe["status"] != "playing") return false;
  Player& mover = *sides.bySide[probe["turn"].get<int>()];
  const json record = fetchRecord(mover, matchId);
  const auto turn = racingTurn(record);
  if (!turn) {
    // With no turn to play, the wait gives the server time to pass, and the caller simply tries
    // again.
    std::this_thread::sleep_for(300ms);
    return false;
  }
  const Reply taken = mover.client.post("match.php?id=" + std::to_string(matchId), movesBody(*turn));
  // In the kill test this exception, like a failed connection, ends the sending thread.
  if (taken.status != 200) throw std::runtime_error("turn refused: " + taken.body);
  lastTaken = taken.data["match"];
  return true;
}

TEST(Durability, ARestartKeepsAccountsAndMatches) {
  TempFolder folder;
  std::string creatorToken, joinerToken;
  std::int64_t matchId = 0;
  json before;
  {
    ServerProcess server(folder.path());
    Player creator(server, "До");
    Player joiner(server, "После");
    const StartedMatch match = startMatch(creator, joiner);
    matchId = match.id;
    Sides sides = sidesOf(match, creator, joiner);
    json taken;
    // Only turns that were played count towards the four; passes just repeat the loop.
    for (int turns = 0; turns < 4;) turns += playOneTurn(sides, matchId, taken) ? 1 : 0;
    // Read as the creator, because "me" depends on who asks and the comparison after the restart
    // uses the creator's token.
    before = fetchRecord(creator, matchId);
    creatorToken = creator.client.token;
    joinerToken = joiner.client.token;
    EXPECT_EQ(server.stop(), 0);
  }
  ServerProcess server(folder.path());
  Client creator(server.port());
  // The old token is used without a new login, so it must have been stored too.
  creator.token = creatorToken;
  const Reply after = creator.get("match.php?id=" + std::to_string(matchId));
  ASSERT_EQ(after.status, 200) << after.body;
  for (const char* field : {"state", "state_before", "last_moves", "turn", "me", "white_nick", "black_nick"}) {
    EXPECT_EQ(after.data["match"][field], before[field]) << field;
  }
}

TEST(Durability, AKilledServerLosesNoCommittedTurn) {
  TempFolder folder;
  // Held by pointer so that the process can be replaced while the folder, and the database in it,
  // stays.
  auto server = std::make_unique<ServerProcess>(folder.path());
  Player creator(*server, "Упорный");
  Player joiner(*server, "Стойкий");
  const StartedMatch match = startMatch(creator, joiner);
  Sides sides = sidesOf(match, creator, joiner);

  std::mutex lock;
  json acknowledged;
  std::atomic<int> turns{0};
  std::atomic<bool> stopped{false};
  std::thread stream([&] {
    try {
      json taken;
      while (!stopped) {
        if (!playOneTurn(sides, match.id, taken)) continue;
        std::lock_guard guard(lock);
        // Reached only after the server has answered, so this never holds a turn that was sent but
        // not acknowledged. The lock is needed because the main thread reads it while waiting.
        acknowledged = taken;
        turns.fetch_add(1);
      }
    } catch (const std::exception&) {
      // The server is gone: the stream ends here.
    }
  });
  // Goes on until twelve turns are acknowledged or the match ends. Before the first turn the value
  // is null, so it is checked to be an object before its status is read.
  const auto streaming = [&] {
    std::lock_guard guard(lock);
    return turns.load() < 12 && (!acknowledged.is_object() || acknowledged["status"] == "playing");
  };
  while (streaming()) std::this_thread::sleep_for(1ms);
  // The kill comes before the flag is set, so that it can hit a request in progress. The flag then
  // ends the loop if no error did.
  server->kill();
  stopped = true;
  stream.join();

  server = std::make_unique<ServerProcess>(folder.path());
  Client reader(server->port());
  reader.token = creator.client.token;
  const Reply after = reader.get("match.php?id=" + std::to_string(match.id));
  ASSERT_EQ(after.status, 200) << after.body;
  const json stored = after.data["match"];
  std::lock_guard guard(lock);
  ASSERT_FALSE(acknowledged.is_null());
  // Every turn that was answered is there; one more may have been committed
  // while its answer was lost with the process.
  if (stored["state"] != acknowledged["state"]) {
    // If the acknowledged position is A and a further turn led to B, the new server may return B,
    // but then with A as the position before it. Anything else would mean a lost turn.
    EXPECT_EQ(stored["state_before"], acknowledged["state"]);
    EXPECT_NE(stored["turn"], acknowledged["turn"]);
  } else {
    EXPECT_EQ(stored["last_moves"], acknowledged["last_moves"]);
    EXPECT_EQ(stored["turn"], acknowledged["turn"]);
  }
}

}  // namespace
}  // namespace selvary::server::testing
