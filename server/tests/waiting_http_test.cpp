/*
 * Drives the waiting-game requests of a running server process over HTTP and checks the status
 * codes, JSON fields and error texts that come back. A typical test has one player create a game,
 * another join it, and then asks for the game's status or the lobby listing to see what each side
 * is told. One fixture leaves the clock alone and makes games old by rewriting their stored times
 * in the database. The other runs the server on a clock that the test moves itself, so that limits
 * can be checked to the second. Each test gets a folder, a server and players of its own, so no
 * game carries over to the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "players.hpp"
#include "server_clock.hpp"
#include "storage.hpp"

namespace selvary::server::testing {
namespace {

// The members are built in the order of their declaration: the folder, then the server that works
// in it, then the players that talk to that server. They are destroyed in reverse, so the server
// is gone before its folder. Keep that order when adding a member.
class WaitingGames : public ::testing::Test {
 protected:
  WaitingGames() : creator(server, "Хозяин"), joiner(server, "Гость") {}

  // Returns the id as JSON, so that it goes back into a request body with its own type and into a
  // query through dump(). A function that returns a value cannot use ASSERT, so a failed create is
  // reported but the test goes on.
  json create(const std::string& variant = "short") {
    const Reply reply = creator.client.post("waiting.php", {{"action", "create"}, {"variant", variant}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.data["waiting"]["id"];
  }

  // Moves every waiting game's clock back, as a second process on the same data would see it.
  void age(std::int64_t millis) {
    // Both times move by the same amount, so the game gets older and its creator has been silent
    // longer. Calls add up: two calls with 10 s each put the times 20 s back.
    Connection connection(server.database().string());
    connection.query("UPDATE waiting_games SET created_at = created_at - ?, creator_seen_at = creator_seen_at - ?")
        .bind(1, millis)
        .bind(2, millis)
        .run();
  }

  TempFolder folder;
  ServerProcess server{folder.path()};
  Player creator;
  Player joiner;
};

TEST_F(WaitingGames, AGameRunsOutAfterTenMinutes) {
  const json id = create();
  // 9 min 30 s is 570 s of the 600 s a game lives, which leaves the 30 s expected below.
  age(9 * 60 * 1000 + 30 * 1000);
  const Reply soon = creator.client.get("waiting.php?status=1&id=" + id.dump());
  EXPECT_EQ(soon.data["status"], "waiting");
  EXPECT_EQ(soon.data["waiting"]["ttl_sec"], 30);

  // Together 570 + 31 = 601 s, just past the limit. The time left is then reported as 0 and not as
  // a negative number.
  age(31 * 1000);
  const Reply gone = creator.client.get("waiting.php?status=1&id=" + id.dump());
  EXPECT_EQ(gone.status, 200);
  EXPECT_EQ(gone.data["status"], "gone");
  EXPECT_EQ(gone.data["waiting"]["ttl_sec"], 0);
  EXPECT_EQ(joiner.client.get("waiting.php?variant=short").data["matches"], json::array());
  // Asking about a game that ran out is answered with 200 and the status "gone", but acting on it
  // is an error, 410.
  const Reply late = joiner.client.post("waiting.php", {{"action", "join"}, {"id", id}});
  EXPECT_EQ(late.status, 410);
  EXPECT_EQ(late.data["error"], "Эта игра больше не ждёт соперника");
}

TEST_F(WaitingGames, TheCreatorIsAliveWhileItAsks) {
  create();
  // One second more than the 15 s for which a creator counts as present, yet far below the ten
  // minutes after which the game would leave the list.
  age(16 * 1000);
  EXPECT_EQ(joiner.client.get("waiting.php?variant=short").data["matches"][0]["alive"], false);
  const json id = joiner.client.get("waiting.php?variant=short").data["matches"][0]["id"];
  // The creator's own status request is what renews its presence; nothing else happens between the
  // two listings.
  creator.client.get("waiting.php?status=1&id=" + id.dump());
  EXPECT_EQ(joiner.client.get("waiting.php?variant=short").data["matches"][0]["alive"], true);
}

// The second game is of another variant, which shows that a player has one open game over all
// variants and not one for each.
TEST_F(WaitingGames, ANewCreateReplacesTheOpenOne) {
  const json first = create("short");
  const json second = create("long");
  EXPECT_NE(first, second);
  EXPECT_EQ(creator.client.get("waiting.php?status=1&id=" + first.dump()).data["status"], "gone");
  EXPECT_EQ(joiner.client.get("waiting.php?variant=short").data["matches"], json::array());
  EXPECT_EQ(joiner.client.get("waiting.php?variant=long").data["matches"].size(), 1u);
}

TEST_F(WaitingGames, JoinsThatCannotBeAreRefused) {
  const json id = create();
  const Reply own = creator.client.post("waiting.php", {{"action", "join"}, {"id", id}});
  EXPECT_EQ(own.status, 409);
  EXPECT_EQ(own.data["error"], "Нельзя присоединиться к своей игре");

  // An ASSERT, because the refusals below mean something only once the game has its joiner.
  ASSERT_EQ(joiner.client.post("waiting.php", {{"action", "join"}, {"id", id}}).status, 200);
  Player third(server, "Третий");
  const Reply taken = third.client.post("waiting.php", {{"action", "join"}, {"id", id}});
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(taken.data["error"], "К этой игре уже присоединился другой игрок");
  // With both places taken, a third player may neither see the game's status nor confirm it: 403,
  // where its join got 409.
  EXPECT_EQ(third.client.get("waiting.php?status=1&id=" + id.dump()).status, 403);
  EXPECT_EQ(third.client.post("waiting.php", {{"action", "ready"}, {"id", id}}).status, 403);

  const Reply missing = joiner.client.post("waiting.php", {{"action", "join"}, {"id", 424242}});
  EXPECT_EQ(missing.status, 404);
  // The type of the id is checked too: a number written as text is a bad request, while the
  // unknown number above is merely not found.
  EXPECT_EQ(joiner.client.post("waiting.php", {{"action", "join"}, {"id", "1"}}).status, 400);
}

// Threads of the server that wait to write to the database: they bear a name of their own meanwhile.
int writersWaiting(pid_t server) {
  int count = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(server) + "/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    // A thread that ended after the folder was listed has no name to read and is skipped. Linux
    // keeps at most 15 characters of a thread's name here, so a longer constant would never match.
    if (std::getline(comm, name) && name == WAITING_WRITER_THREAD_NAME) ++count;
  }
  return count;
}

// Whether `count` threads of the server wait to write to the database by `deadline`.
bool writersWaitBy(pid_t server, int count, std::chrono::steady_clock::time_point deadline) {
  // The count is taken before the time is checked, so threads that already wait are accepted even
  // when the deadline has passed.
  while (writersWaiting(server) < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST_F(WaitingGames, OfManyJoinsAtOnceExactlyOneWins) {
  const json id = create();
  // Each join waits on an event loop of its own, and the server runs one per core.
  const int joiners = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
  // hardware_concurrency() may give 0 when the number is unknown; the clamp then makes it 2
  // joiners, the fewest that can compete. With 16 cores it makes 8.
  std::vector<std::unique_ptr<Player>> players;
  for (int i = 0; i < joiners; ++i) players.push_back(std::make_unique<Player>(server, "Игрок " + std::to_string(i)));
  // The database's write lock is held until every join waits for it in the
  // server, so that all of them go for the game at once when it is let go;
  // the server waits 5 s for the lock before it gives up.
  Connection holder(server.database().string());
  // IMMEDIATE takes SQLite's write lock at once. A plain BEGIN would take it only with the first
  // write, and the joins would not be held up.
  holder.execute("BEGIN IMMEDIATE");
  // One deadline for all joins together, a second short of the server's 5 s, so that the lock is
  // let go before even the first join gives up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  std::atomic<int> won{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  // A flag and not an ASSERT in the loop: returning there would destroy threads not yet joined,
  // which ends the whole program.
  bool allWaiting = true;
  for (const auto& player : players) {
    // On a connection of its own, which a loop not held up by an earlier join takes.
    threads.emplace_back([&, token = player->client.token] {
      Client client(server.port());
      client.token = token;
      const int status = client.post("waiting.php", {{"action", "join"}, {"id", id}}).status;
      (status == 200 ? won : refused).fetch_add(1);
    });
    // Joins start one at a time: the third thread is made only when two writers are seen waiting.
    allWaiting = writersWaitBy(server.pid(), static_cast<int>(threads.size()), deadline);
    if (!allWaiting) break;
  }
  // Must come before the threads are joined, also after a failed wait, since their requests cannot
  // get past the lock while it is held.
  holder.execute("COMMIT");
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(allWaiting) << "join " << threads.size() << " of " << joiners
                          << " did not come to wait for the database lock within 4 s";
  EXPECT_EQ(won.load(), 1);
  // Any status but 200 counts as refused, so with 8 joiners the result must be 1 won and 7
  // refused.
  EXPECT_EQ(refused.load(), joiners - 1);
  EXPECT_EQ(creator.client.get("waiting.php?status=1&id=" + id.dump()).data["status"], "matched");
}

TEST_F(WaitingGames, OnlyTheCreatorCancelsAndTheJoinerSeesItGone) {
  const json id = create();
  ASSERT_EQ(joiner.client.post("waiting.php", {{"action", "join"}, {"id", id}}).status, 200);
  const Reply notYours = joiner.client.post("waiting.php", {{"action", "cancel"}, {"id", id}});
  EXPECT_EQ(notYours.status, 403);
  EXPECT_EQ(notYours.data["error"], "Отменить игру может только её создатель");

  // A game that already has an opponent can still be cancelled by its creator; only a started one
  // cannot, as AStartedGameCannotBeCancelled checks.
  EXPECT_EQ(creator.client.post("waiting.php", {{"action", "cancel"}, {"id", id}}).status, 200);
  EXPECT_EQ(joiner.client.get("waiting.php?status=1&id=" + id.dump()).data["status"], "gone");
  EXPECT_EQ(joiner.client.post("waiting.php", {{"action", "ready"}, {"id", id}}).status, 410);
}

TEST_F(WaitingGames, ReadyBeforeAnOpponentIsRefused) {
  const json id = create();
  const Reply early = creator.client.post("waiting.php", {{"action", "ready"}, {"id", id}});
  // 409 and not 403: the creator belongs to the game, but the game is not yet at the stage where
  // it can be confirmed.
  EXPECT_EQ(early.status, 409);
  EXPECT_EQ(early.data["error"], "Соперник ещё не найден");
}

TEST_F(WaitingGames, BadRequestsGetAText) {
  struct Case {
    const char* name;
    json body;
    int status;
  };
  const Case cases[] = {
      {"no action", json::object(), 400},
      {"an unknown action", {{"action", "leave"}}, 400},
      {"an unknown variant", {{"action", "create"}, {"variant", "middle"}}, 400},
      {"a variant that is no text", {{"action", "create"}, {"variant", 1}}, 400},
  };
  for (const Case& c : cases) {
    const Reply reply = creator.client.post("waiting.php", c.body);
    EXPECT_EQ(reply.status, c.status) << c.name;
    // value() gives the empty string when the field is missing, so a reply without an error text
    // fails just like one with an empty text.
    EXPECT_FALSE(reply.data.value("error", "").empty()) << c.name;
  }
  EXPECT_EQ(creator.client.get("waiting.php?variant=middle").status, 400);
  EXPECT_EQ(creator.client.get("waiting.php").status, 400);
}

TEST_F(WaitingGames, OnlyTheCreatorCancelsAWaitingGame) {
  const json id = create();
  Player third(server, "Третий");
  const Reply refused = third.client.post("waiting.php", {{"action", "cancel"}, {"id", id}});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.data["error"], "Отменить игру может только её создатель");
  // The refused cancel must leave no trace: the game is still listed for others and still waiting
  // for its creator.
  const json listed = joiner.client.get("waiting.php?variant=short").data["matches"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], id);
  EXPECT_EQ(creator.client.get("waiting.php?status=1&id=" + id.dump()).data["status"], "waiting");
}

TEST_F(WaitingGames, AStartedGameCannotBeCancelled) {
  const StartedMatch match = startMatch(creator, joiner);
  const Reply refused = creator.client.post("waiting.php", {{"action", "cancel"}, {"id", match.waitingId}});
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.data["error"], "Партия уже началась");
  const Reply status = joiner.client.get("waiting.php?status=1&id=" + match.waitingId.dump());
  EXPECT_EQ(status.data["status"], "started");
  EXPECT_EQ(status.data["match"]["id"], match.id);
  EXPECT_EQ(fetchRecord(creator, match.id)["status"], "playing");
}

// 2027-01-15 08:00:00 UTC on the server's clock, which stands still until a test moves it.
constexpr std::int64_t START = 1'800'000'000'000;
// In milliseconds, like START.
constexpr std::int64_t SECOND = 1000;

// The clock is declared before the server, so it is there when the process starts. Time passes
// only through clock.advance(), which lets the tests check both sides of a limit, such as 15 s and
// 16 s.
class TimedWaiting : public ::testing::Test {
 protected:
  // Stopped, not killed, so that the clock's library removes its shared memory.
  ~TimedWaiting() override { server.stop(); }
  json create(Player& player) {
    const Reply reply = player.client.post("waiting.php", {{"action", "create"}, {"variant", "short"}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.data["waiting"]["id"];
  }
  Reply join(Player& player, const json& id) {
    return player.client.post("waiting.php", {{"action", "join"}, {"id", id}});
  }
  // More than a read: asking also renews the presence of the player who asks, so an extra call in
  // a test can change its outcome.
  Reply status(Player& player, const json& id) { return player.client.get("waiting.php?status=1&id=" + id.dump()); }
  json lobby(Player& player) { return player.client.get("waiting.php?variant=short").data["matches"]; }

  TempFolder folder;
  ServerClock clock{folder.path(), START};
  ServerProcess server{folder.path()};
  Player creator{server, "Хозяин"};
  Player joiner{server, "Гость"};
  Player third{server, "Третий"};
};

TEST_F(TimedWaiting, TheCreatorIsPresentFifteenSecondsAfterItLastAsked) {
  const json id = create(creator);
  clock.advance(15 * SECOND);
  EXPECT_EQ(lobby(joiner)[0]["alive"], true);
  // The limit includes its last second: present at 15 s, absent at 16 s.
  clock.advance(SECOND);
  EXPECT_EQ(lobby(joiner)[0]["alive"], false);
  status(creator, id);
  EXPECT_EQ(lobby(joiner)[0]["alive"], true);
}

TEST_F(TimedWaiting, AJoinerThatStopsAskingForFifteenSecondsGivesTheGameBack) {
  const json id = create(creator);
  ASSERT_EQ(join(joiner, id).status, 200);
  clock.advance(10 * SECOND);
  // This request, 10 s after the join, starts the joiner's 15 s anew, so they end at 25 s and not
  // at 15 s.
  EXPECT_EQ(status(joiner, id).data["status"], "matched");
  const Reply ready = creator.client.post("waiting.php", {{"action", "ready"}, {"id", id}});
  EXPECT_EQ(ready.data["waiting"]["ready_me"], true);

  // Now 25 s after the join and exactly 15 s after the joiner last asked, so it still holds the
  // game and the lobby stays empty.
  clock.advance(15 * SECOND);
  Reply seen = status(creator, id);
  EXPECT_EQ(seen.data["status"], "matched");
  EXPECT_EQ(seen.data["waiting"]["joiner_nick"], "Гость");
  EXPECT_EQ(lobby(third), json::array());

  // At 26 s the joiner has been silent for 16 s. The game opens again under the same id, without
  // its joiner and without the creator's confirmation.
  clock.advance(SECOND);
  seen = status(creator, id);
  EXPECT_EQ(seen.data["status"], "waiting");
  EXPECT_TRUE(seen.data["waiting"]["joiner_nick"].is_null());
  EXPECT_EQ(seen.data["waiting"]["ready_me"], false);
  const json listed = lobby(third);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], id);
  // The joiner that went away finds the game gone.
  EXPECT_EQ(status(joiner, id).data["status"], "gone");
  const Reply late = joiner.client.post("waiting.php", {{"action", "ready"}, {"id", id}});
  EXPECT_EQ(late.status, 410);
  EXPECT_EQ(late.data["error"], "Игра вас больше не ждёт: вы долго не отвечали");

  const Reply taken = join(third, id);
  ASSERT_EQ(taken.status, 200) << taken.body;
  EXPECT_EQ(taken.data["waiting"]["status"], "matched");
  seen = status(creator, id);
  EXPECT_EQ(seen.data["waiting"]["joiner_nick"], "Третий");
  // Confirmed for the one who left, the creator confirms again for the new opponent.
  EXPECT_EQ(seen.data["waiting"]["ready_me"], false);
}

TEST_F(TimedWaiting, AFormerJoinerFindsTheGameGoneForGood) {
  Player otherCreator(server, "Второй хозяин");
  struct Case {
    const char* name;
    std::function<void()> leave;
  };
  // Two ways to lose a joined game: by silence, or by joining elsewhere while the clock stands
  // still.
  const Case cases[] = {
      {"its join lapsed", [&] { clock.advance(16 * SECOND); }},
      {"it joined another game", [&] { ASSERT_EQ(join(joiner, create(otherCreator)).status, 200); }},
  };
  for (const Case& c : cases) {
    const json id = create(creator);
    ASSERT_EQ(join(joiner, id).status, 200) << c.name;
    c.leave();
    // Nobody asks for the status in between, so this join itself has to find the place free again.
    ASSERT_EQ(join(third, id).status, 200) << c.name;
    const auto seesItGone = [&](const char* when) {
      const Reply seen = status(joiner, id);
      EXPECT_EQ(seen.status, 200) << c.name << ", " << when;
      EXPECT_EQ(seen.data["status"], "gone") << c.name << ", " << when;
      const Reply late = joiner.client.post("waiting.php", {{"action", "ready"}, {"id", id}});
      EXPECT_EQ(late.status, 410) << c.name << ", " << when;
    };
    seesItGone("once another player joined");
    ASSERT_EQ(third.client.post("waiting.php", {{"action", "ready"}, {"id", id}}).status, 200);
    // The second confirmation starts the match, and its reply carries it.
    ASSERT_EQ(creator.client.post("waiting.php", {{"action", "ready"}, {"id", id}}).data.contains("match"), true);
    seesItGone("once the match started");
  }
}

TEST_F(TimedWaiting, AJoinAskedForAgainCountsAsPresence) {
  const json id = create(creator);
  ASSERT_EQ(join(joiner, id).status, 200);
  clock.advance(10 * SECOND);
  ASSERT_EQ(join(joiner, id).status, 200);
  // 20 s after the first join but only 10 s after the second. Had the repeated join not counted,
  // the game would be open again.
  clock.advance(10 * SECOND);
  const Reply seen = status(creator, id);
  EXPECT_EQ(seen.data["status"], "matched");
  EXPECT_EQ(seen.data["waiting"]["joiner_nick"], "Гость");
}

TEST_F(TimedWaiting, AJoinerIsNotAbsentForTheTimeTheServerWasDown) {
  const json id = create(creator);
  ASSERT_EQ(join(joiner, id).status, 200);
  ASSERT_EQ(server.stop(), 0);
  clock.advance(60 * SECOND);
  // The same folder brings back the same games and tokens, so the new clients only need the old
  // tokens and the new server's port.
  ServerProcess restarted{folder.path()};
  Client creatorAgain(restarted.port());
  Client joinerAgain(restarted.port());
  creatorAgain.token = creator.client.token;
  joinerAgain.token = joiner.client.token;
  // The joiner last asked 75 s ago by the clock, but only 15 s of that passed with a server
  // running, which is still within the limit.
  clock.advance(15 * SECOND);
  const Reply creatorSees = creatorAgain.get("waiting.php?status=1&id=" + id.dump());
  EXPECT_EQ(creatorSees.data["status"], "matched") << creatorSees.body;
  EXPECT_EQ(creatorSees.data["waiting"]["joiner_nick"], "Гость");
  EXPECT_EQ(joinerAgain.get("waiting.php?status=1&id=" + id.dump()).data["status"], "matched");
  // The fixture's destructor stops only its own server, so this one is stopped here.
  restarted.stop();
}

TEST_F(TimedWaiting, APlayerHoldsOneJoinedGame) {
  Player otherCreator(server, "Второй хозяин");
  const json first = create(creator);
  const json second = create(otherCreator);
  ASSERT_EQ(join(joiner, first).status, 200);
  ASSERT_EQ(join(joiner, second).status, 200);
  // The clock has not moved, so it is the second join and not a lapse that gave the first game
  // back.
  EXPECT_EQ(status(creator, first).data["status"], "waiting");
  EXPECT_EQ(status(otherCreator, second).data["status"], "matched");
  const json listed = lobby(third);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], first);
  EXPECT_EQ(join(third, first).status, 200);
}

}  // namespace
}  // namespace selvary::server::testing
