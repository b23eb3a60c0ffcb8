/*
 * Tests the store on real database files: statement lookup, schema migration, the size of the
 * write-ahead log, transactions and bound values, then the ActivityRecorder that writes through
 * it. Each test gets a folder of its own from the StorageFile fixture. The Activity fixture adds
 * an open store with two accounts and two matches. Results are read back with plain SQL, in the
 * recorder's tests over a new connection.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "activity.hpp"
#include "storage.hpp"

namespace selvary::server {
namespace {

class StorageFile : public ::testing::Test {
 protected:
  StorageFile() {
    std::random_device device;
    folder = std::filesystem::temp_directory_path() / ("selvary-storage-test-" + std::to_string(device()));
    std::filesystem::create_directories(folder);
  }
  ~StorageFile() override { std::filesystem::remove_all(folder); }
  std::string path() const { return (folder / "server.db").string(); }
  std::filesystem::path folder;
};

TEST_F(StorageFile, AStatementIsFoundByItsTextWhereverTheTextLies) {
  Store store(path());
  auto connection = store.connect();
  const auto first = [&](std::string_view sql) {
    Query query = connection->query(sql);
    // -1 stands for no row, a value that none of the statements here select.
    return query.step() ? query.integer(0) : -1;
  };
  char sql[] = "SELECT 1";
  EXPECT_EQ(first(sql), 1);
  // Same buffer, same address, new text: index 7 is the digit after "SELECT ". A lookup by
  // address, or by a view into the caller's buffer, would find the old statement and give 1.
  sql[7] = '2';
  EXPECT_EQ(first(sql), 2);
  for (int i = 3; i < 6; ++i) EXPECT_EQ(first("SELECT " + std::to_string(i)), i);
  EXPECT_EQ(first("SELECT 1"), 1);
}

TEST_F(StorageFile, ANewDatabaseGetsTheWholeSchema) {
  Store store(path());
  EXPECT_EQ(store.schemaVersion(), SCHEMA_VERSION);
  auto connection = store.connect();
  // The test of the log's size below depends on this mode, since it measures the "-wal" file.
  Query mode = connection->query("PRAGMA journal_mode");
  ASSERT_TRUE(mode.step());
  EXPECT_EQ(mode.text(0), "wal");
}

TEST_F(StorageFile, AnOlderDatabaseIsMigratedWithItsData) {
  {
    // Only the first migration is run and the version set by hand, which gives a database at
    // version 1. The block closes this connection before the store opens the file.
    Connection old(path());
    old.execute(schemaMigration(0));
    old.execute("PRAGMA user_version = 1");
    old.execute("INSERT INTO accounts (id, nick, guest, created_at) VALUES (1, 'a', 1, 0), (2, 'b', 1, 0)");
    old.execute(
        "INSERT INTO matches (id, white_id, black_id, state, created_at) "
        "VALUES (7, 1, 2, '{\"turn\":0,\"last_active\":[1000,2000]}', 500)");
  }
  Store store(path());
  EXPECT_EQ(store.schemaVersion(), SCHEMA_VERSION);
  auto connection = store.connect();
  // The migration moves the two times out of the JSON state into columns: [1000,2000] becomes
  // white_active 1000 and black_active 2000, and the key leaves the state.
  Query match = connection->query("SELECT white_active, black_active, state FROM matches WHERE id = 7");
  ASSERT_TRUE(match.step());
  EXPECT_EQ(match.integer(0), 1000);
  EXPECT_EQ(match.integer(1), 2000);
  EXPECT_EQ(match.text(2), "{\"turn\":0}");
}

TEST_F(StorageFile, ADatabaseOfANewerServerIsRefused) {
  {
    Connection newer(path());
    // Stands for any version above SCHEMA_VERSION, which must stay below 99 for this test to hold.
    newer.execute("PRAGMA user_version = 99");
  }
  EXPECT_THROW(Store store(path()), StorageError);
}

TEST_F(StorageFile, TheLogStaysBoundedUnderSteadyReadsAndWrites) {
  Store store(path());
  // SQLite can start its log over only when no reader still uses it; four readers whose snapshots
  // overlap may leave no such moment by themselves.
  std::atomic<bool> stop = false;
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      auto connection = store.connect();
      while (!stop) {
        // Each read a snapshot of its own, as a request's reads are.
        connection->execute("BEGIN");
        connection->query("SELECT count(*) FROM accounts").run();
        connection->execute("COMMIT");
      }
    });
  }
  // Without a reset every commit would add its page to the log: tens of MiB.
  auto connection = store.connect();
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
  std::uintmax_t largest = 0;
  // A long nick makes every commit write at least 3000 bytes. With pauses of 200 µs, 2.5 s have
  // room for at most 12500 commits, some 37 MB, well over the bound of 16 MiB.
  const std::string nick(3000, 'x');
  while (std::chrono::steady_clock::now() < end) {
    WriteTransaction transaction(store, *connection);
    connection->query("INSERT INTO accounts (nick, guest, created_at) VALUES (?, 1, 0)").bind(1, nick).run();
    transaction.commit();
    largest = std::max(largest, std::filesystem::file_size(path() + "-wal"));
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // The readers must be joined before the store goes, and a thread destroyed unjoined would end
  // the program.
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_LT(largest, 16u << 20);
}

TEST_F(StorageFile, AnUncommittedTransactionLeavesNothing) {
  Store store(path());
  auto connection = store.connect();
  {
    // The block ends without commit(), so the destructor has to undo the insert. The count then
    // runs on the same connection, which must still be usable.
    WriteTransaction transaction(store, *connection);
    connection->query("INSERT INTO accounts (nick, guest, created_at) VALUES (?, 1, 0)").bind(1, "ушёл").run();
  }
  Query count = connection->query("SELECT count(*) FROM accounts");
  ASSERT_TRUE(count.step());
  EXPECT_EQ(count.integer(0), 0);
}

TEST_F(StorageFile, BoundTextIsDataNeverSql) {
  Store store(path());
  auto connection = store.connect();
  // Pasted between quotes, this text would close the value and drop the table. Reading it back
  // unchanged shows that it was stored and the table is still there.
  const std::string nick = "x'); DROP TABLE accounts; --";
  connection->query("INSERT INTO accounts (nick, guest, created_at) VALUES (?, 1, 0)").bind(1, nick).run();
  Query read = connection->query("SELECT nick FROM accounts");
  ASSERT_TRUE(read.step());
  EXPECT_EQ(read.text(0), nick);
}

class Activity : public StorageFile {
 protected:
  Activity() {
    store.emplace(path());
    auto connection = store->connect();
    connection->execute(
        "INSERT INTO accounts (id, nick, guest, created_at) VALUES (1, 'a', 1, 0), (2, 'b', 1, 0);"
        "INSERT INTO matches (id, white_id, black_id, state, created_at) VALUES (1, 1, 2, '{}', 0), (2, 1, 2, '{}', 0)");
  }
  // Closes the database before the base class removes its folder.
  ~Activity() override { store.reset(); }

  std::pair<std::int64_t, std::int64_t> stored(std::int64_t matchId) {
    // A connection of its own sees only what has been committed.
    auto connection = store->connect();
    Query query = connection->query("SELECT white_active, black_active FROM matches WHERE id = ?");
    query.bind(1, matchId);
    EXPECT_TRUE(query.step());
    return {query.integer(0), query.integer(1)};
  }

  std::optional<Store> store;
};

TEST_F(Activity, NotesFromManyThreadsAreAllStoredAndTimesOnlyGrow) {
  std::atomic<int> committed = 0;
  std::atomic<int> failed = 0;
  {
    // The block ends the recorder before the counts and the rows are read.
    ActivityRecorder recorder(*store);
    std::vector<std::thread> players;
    for (int t = 0; t < 8; ++t) {
      players.emplace_back([&, t] {
        for (int i = 1; i <= 500; ++i) {
          // Later times first for some threads, so an older note arrives after a newer one.
          const Millis at = t % 2 ? i * 10 : (501 - i) * 10;
          // Each thread's latest time is 5000 + t. White in match 1 gets threads 0 and 2, so 5002
          // wins; black gets 4 and 6, so 5006.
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
  // Without the table every write of a note fails, and the callback must still come, or the wait
  // on the future would never end.
  store->connect()->execute("DROP TABLE matches");
  ActivityRecorder recorder(*store);
  std::promise<bool> outcome;
  recorder.record({1, selvary::WHITE, 1000}, [&](bool ok) { outcome.set_value(ok); });
  EXPECT_FALSE(outcome.get_future().get());
}

}  // namespace
}  // namespace selvary::server
