#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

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

TEST_F(StorageFile, ANewDatabaseGetsTheWholeSchema) {
  Store store(path());
  EXPECT_EQ(store.schemaVersion(), SCHEMA_VERSION);
  auto connection = store.connect();
  Query mode = connection->query("PRAGMA journal_mode");
  ASSERT_TRUE(mode.step());
  EXPECT_EQ(mode.text(0), "wal");
}

TEST_F(StorageFile, AnOlderDatabaseIsMigratedWithItsData) {
  {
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
  Query match = connection->query("SELECT white_active, black_active, state FROM matches WHERE id = 7");
  ASSERT_TRUE(match.step());
  EXPECT_EQ(match.integer(0), 1000);
  EXPECT_EQ(match.integer(1), 2000);
  EXPECT_EQ(match.text(2), "{\"turn\":0}");
}

TEST_F(StorageFile, ADatabaseOfANewerServerIsRefused) {
  {
    Connection newer(path());
    newer.execute("PRAGMA user_version = 99");
  }
  EXPECT_THROW(Store store(path()), StorageError);
}

TEST_F(StorageFile, TheLogStaysBoundedUnderSteadyReadsAndWrites) {
  Store store(path());
  std::atomic<bool> stop = false;
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      auto connection = store.connect();
      while (!stop) {
        ReadTransaction snapshot(*connection);
        connection->query("SELECT count(*) FROM accounts").run();
      }
    });
  }
  // Without a reset every commit would add its page to the log: tens of MiB.
  auto connection = store.connect();
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
  std::uintmax_t largest = 0;
  const std::string nick(3000, 'x');
  while (std::chrono::steady_clock::now() < end) {
    WriteTransaction transaction(store, *connection);
    connection->query("INSERT INTO accounts (nick, guest, created_at) VALUES (?, 1, 0)").bind(1, nick).run();
    transaction.commit();
    largest = std::max(largest, std::filesystem::file_size(path() + "-wal"));
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_LT(largest, 16u << 20);
}

TEST_F(StorageFile, AnUncommittedTransactionLeavesNothing) {
  Store store(path());
  auto connection = store.connect();
  {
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
  const std::string nick = "x'); DROP TABLE accounts; --";
  connection->query("INSERT INTO accounts (nick, guest, created_at) VALUES (?, 1, 0)").bind(1, nick).run();
  Query read = connection->query("SELECT nick FROM accounts");
  ASSERT_TRUE(read.step());
  EXPECT_EQ(read.text(0), nick);
}

}  // namespace
}  // namespace selvary::server
