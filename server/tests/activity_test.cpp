/*
 * Checks that ActivityRecorder stores the latest activity time per match and side, and reports the
 * outcome of each note to its caller. The fixture opens a Store on a temporary database with two
 * matches between the same two accounts; tests pass notes to the recorder and read the columns
 * back through a separate connection.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "activity.hpp"

namespace selvary::server {
namespace {

class Activity : public ::testing::Test {
 protected:
  Activity() {
    std::random_device device;
    // The random number keeps runs that overlap from sharing a folder.
    folder = std::filesystem::temp_directory_path() / ("selvary-activity-test-" + std::to_string(device()));
    std::filesystem::create_directories(folder);
    store.emplace((folder / "server.db").string());
    auto connection = store->connect();
    connection->execute(
        "INSERT INTO accounts (id, nick, guest, created_at) VALUES (1, 'a', 1, 0), (2, 'b', 1, 0);"
        "INSERT INTO matches (id, white_id, black_id, state, created_at) VALUES (1, 1, 2, '{}', 0), (2, 1, 2, '{}', 0)");
  }
  ~Activity() override {
    // The store must let go of the database before its folder is deleted, so it is reset
    // explicitly: members would otherwise be destroyed only after this body.
    store.reset();
    std::filesystem::remove_all(folder);
  }

  std::pair<std::int64_t, std::int64_t> stored(std::int64_t matchId) {
    auto connection = store->connect();
    Query query = connection->query("SELECT white_active, black_active FROM matches WHERE id = ?");
    query.bind(1, matchId);
    EXPECT_TRUE(query.step());
    return {query.integer(0), query.integer(1)};
  }

  std::filesystem::path folder;
  std::optional<Store> store;
};

TEST_F(Activity, NotesFromManyThreadsAreAllStoredAndTimesOnlyGrow) {
  std::atomic<int> committed = 0;
  std::atomic<int> failed = 0;
  {
    // The inner block destroys the recorder before the counts are read, so notes still pending
    // must be settled by then.
    ActivityRecorder recorder(*store);
    std::vector<std::thread> players;
    for (int t = 0; t < 8; ++t) {
      players.emplace_back([&, t] {
        for (int i = 1; i <= 500; ++i) {
          // Later times first for some threads, so an older note arrives after a newer one.
          const Millis at = t % 2 ? i * 10 : (501 - i) * 10;
          // Thread parity picks the match, and the lower four threads play White. Adding the
          // thread number makes the winning thread visible: White in match 1 gets notes from
          // threads 0 and 2, whose highest times are 5000 and 5002.
          recorder.record({1 + t % 2, t < 4 ? selvary::WHITE : selvary::BLACK, at + t}, [&](bool ok) {
            (ok ? committed : failed) += 1;
          });
        }
      });
    }
    for (auto& player : players) player.join();
  }
  EXPECT_EQ(committed, 4000);
  EXPECT_EQ(failed, 0);
  // Match 1 has the even threads, match 2 the odd ones; each side's latest note wins.
  EXPECT_EQ(stored(1), std::make_pair(std::int64_t{5002}, std::int64_t{5006}));
  EXPECT_EQ(stored(2), std::make_pair(std::int64_t{5003}, std::int64_t{5007}));
}

TEST_F(Activity, ACallerLearnsWhenItsNoteCouldNotBeStored) {
  // Without the table the write must fail, and the callback has to run with false instead of never
  // being called.
  store->connect()->execute("DROP TABLE matches");
  ActivityRecorder recorder(*store);
  std::promise<bool> outcome;
  recorder.record({1, selvary::WHITE, 1000}, [&](bool ok) { outcome.set_value(ok); });
  EXPECT_FALSE(outcome.get_future().get());
}

}  // namespace
}  // namespace selvary::server
