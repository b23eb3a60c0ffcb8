/*
 * Drives the waiting-room endpoint of a real server over HTTP, from creating a game through
 * joining, cancelling and expiry. The fixture starts a server in a temporary folder with one
 * player who creates games and one who joins them. Tests of time do not wait: they shift the
 * timestamps in the server's database and ask again. The refusals differ by status: 400 for a
 * malformed request, 403 for the wrong player, 404 for an unknown id, 409 for a conflict and 410
 * for a game that is over.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "players.hpp"
#include "storage.hpp"

namespace selvary::server::testing {
namespace {

class WaitingGames : public ::testing::Test {
 protected:
  WaitingGames() : creator(server, "Хозяин"), joiner(server, "Гость") {}

  // Returns the id as JSON, so it goes into a request body as a number, and dump() writes it into
  // a query string. The status check is not fatal because the function returns a value.
  json create(const std::string& variant = "short") {
    const Reply reply = creator.client.post("waiting.php", {{"action", "create"}, {"variant", variant}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.data["waiting"]["id"];
  }

  // Moves every waiting game's clock back, as a second process on the same data would see it.
  void age(std::int64_t millis) {
    // Opens the server's database file directly while the server runs. Both times move by the same
    // amount, so the distance between creation and the creator's last sign of life is kept.
    Connection connection(server.database().string());
    connection.query("UPDATE waiting_games SET created_at = created_at - ?, creator_seen_at = creator_seen_at - ?")
        .bind(1, millis)
        .bind(2, millis)
        .run();
  }

  // The order of these members matters: the server needs the folder and the players need the
  // server. Destruction runs the other way, so the folder is removed last.
  TempFolder folder;
  ServerProcess server{folder.path()};
  Player creator;
  Player joiner;
};

TEST_F(WaitingGames, AGameRunsOutAfterTenMinutes) {
  const json id = create();
  // 570 of the 600 seconds are used up, which leaves 30. The requests themselves take some
  // milliseconds, so an answer of exactly 30 depends on rounding up.
  age(9 * 60 * 1000 + 30 * 1000);
  const Reply soon = creator.client.get("waiting.php?status=1&id=" + id.dump());
  EXPECT_EQ(soon.data["status"], "waiting");
  EXPECT_EQ(soon.data["waiting"]["ttl_sec"], 30);

  // Now 601 seconds have passed. The status request above did not extend the game, since its life
  // counts from its creation.
  age(31 * 1000);
  const Reply gone = creator.client.get("waiting.php?status=1&id=" + id.dump());
  // For the creator an expired game is an ordinary answer with status "gone", while a late join
  // gets an error.
  EXPECT_EQ(gone.status, 200);
  EXPECT_EQ(gone.data["status"], "gone");
  EXPECT_EQ(gone.data["waiting"]["ttl_sec"], 0);
  EXPECT_EQ(joiner.client.get("waiting.php?variant=short").data["matches"], json::array());
  const Reply late = joiner.client.post("waiting.php", {{"action", "join"}, {"id", id}});
  EXPECT_EQ(late.status, 410);
  EXPECT_EQ(late.data["error"], "Эта игра больше не ждёт соперника");
}

// A creator who has not asked for 16 seconds is shown as not alive, though the game stays in the
// list. The joiner's list requests do not change that; the creator's own status request does.
TEST_F(WaitingGames, TheCreatorIsAliveWhileItAsks) {
  create();
  age(16 * 1000);
  EXPECT_EQ(joiner.client.get("waiting.php?variant=short").data["matches"][0]["alive"], false);
  const json id = joiner.client.get("waiting.php?variant=short").data["matches"][0]["id"];
  creator.client.get("waiting.php?status=1&id=" + id.dump());
  EXPECT_EQ(joiner.client.get("waiting.php?variant=short").data["matches"][0]["alive"], true);
}

// A player has one open game at a time, even across variants: creating a long game ends the short
// one, which also leaves its list.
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
  // Refused while the place is still free, so the reason can only be that the game is the joiner's
  // own.
  const Reply own = creator.client.post("waiting.php", {{"action", "join"}, {"id", id}});
  EXPECT_EQ(own.status, 409);
  EXPECT_EQ(own.data["error"], "Нельзя присоединиться к своей игре");

  ASSERT_EQ(joiner.client.post("waiting.php", {{"action", "join"}, {"id", id}}).status, 200);
  Player third(server, "Третий");
  const Reply taken = third.client.post("waiting.php", {{"action", "join"}, {"id", id}});
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(taken.data["error"], "К этой игре уже присоединился другой игрок");
  // A player outside the game may neither see its status nor declare readiness, even with a
  // correct id.
  EXPECT_EQ(third.client.get("waiting.php?status=1&id=" + id.dump()).status, 403);
  EXPECT_EQ(third.client.post("waiting.php", {{"action", "ready"}, {"id", id}}).status, 403);

  const Reply missing = joiner.client.post("waiting.php", {{"action", "join"}, {"id", 424242}});
  EXPECT_EQ(missing.status, 404);
  // The id must be a JSON number; the same digits as a string are malformed.
  EXPECT_EQ(joiner.client.post("waiting.php", {{"action", "join"}, {"id", "1"}}).status, 400);
}

// Eight players try to join one game together, and the server must let exactly one through, so 1
// success and 7 refusals.
TEST_F(WaitingGames, OfManyJoinsAtOnceExactlyOneWins) {
  const json id = create();
  constexpr int joiners = 8;
  std::vector<std::unique_ptr<Player>> players;
  // The players are made before the first thread starts, so the threads do nothing but join. Each
  // one uses its own connection.
  for (int i = 0; i < joiners; ++i) players.push_back(std::make_unique<Player>(server, "Игрок " + std::to_string(i)));
  std::atomic<int> won{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (auto& player : players) {
    threads.emplace_back([&, p = player.get()] {
      const int status = p->client.post("waiting.php", {{"action", "join"}, {"id", id}}).status;
      (status == 200 ? won : refused).fetch_add(1);
    });
  }
  // The counters are read after all joins, when no thread can change them any more.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(won.load(), 1);
  EXPECT_EQ(refused.load(), joiners - 1);
  EXPECT_EQ(creator.client.get("waiting.php?status=1&id=" + id.dump()).data["status"], "matched");
}

TEST_F(WaitingGames, OnlyTheCreatorCancelsAndTheJoinerSeesItGone) {
  // The game is joined first, so this covers cancelling a game that already has an opponent. The
  // joiner then sees "gone" as a status, but gets 410 when trying to act on it.
  const json id = create();
  ASSERT_EQ(joiner.client.post("waiting.php", {{"action", "join"}, {"id", id}}).status, 200);
  const Reply notYours = joiner.client.post("waiting.php", {{"action", "cancel"}, {"id", id}});
  EXPECT_EQ(notYours.status, 403);
  EXPECT_EQ(notYours.data["error"], "Отменить игру может только её создатель");

  EXPECT_EQ(creator.client.post("waiting.php", {{"action", "cancel"}, {"id", id}}).status, 200);
  EXPECT_EQ(joiner.client.get("waiting.php?status=1&id=" + id.dump()).data["status"], "gone");
  EXPECT_EQ(joiner.client.post("waiting.php", {{"action", "ready"}, {"id", id}}).status, 410);
}

TEST_F(WaitingGames, ReadyBeforeAnOpponentIsRefused) {
  const json id = create();
  const Reply early = creator.client.post("waiting.php", {{"action", "ready"}, {"id", id}});
  EXPECT_EQ(early.status, 409);
  EXPECT_EQ(early.data["error"], "Соперник ещё не найден");
}

TEST_F(WaitingGames, BadRequestsGetAText) {
  struct Case {
    const char* name;
    json body;
    int status;
  };
  // json::object() sends an empty object; a default json value would be null, which is a different
  // request.
  const Case cases[] = {
      {"no action", json::object(), 400},
      {"an unknown action", {{"action", "leave"}}, 400},
      {"an unknown variant", {{"action", "create"}, {"variant", "middle"}}, 400},
      {"a variant that is no text", {{"action", "create"}, {"variant", 1}}, 400},
  };
  for (const Case& c : cases) {
    const Reply reply = creator.client.post("waiting.php", c.body);
    EXPECT_EQ(reply.status, c.status) << c.name;
    // The error text is required but not compared, so its wording can change without breaking this
    // test.
    EXPECT_FALSE(reply.data.value("error", "").empty()) << c.name;
  }
  EXPECT_EQ(creator.client.get("waiting.php?variant=middle").status, 400);
  EXPECT_EQ(creator.client.get("waiting.php").status, 400);
}

}  // namespace
}  // namespace selvary::server::testing
