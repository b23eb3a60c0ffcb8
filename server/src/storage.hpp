#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace selvary::server {

struct StorageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One bound use of a prepared statement; it is reset when the use ends so
// the connection's cache can hand it out again.
class Query {
 public:
  explicit Query(sqlite3_stmt* statement) : statement_(statement) {}
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  ~Query();

  Query& bind(int index, std::int64_t value);
  Query& bind(int index, std::string_view value);

  // True while a row is there to read.
  bool step();
  void run();  // a statement that returns no row

  std::int64_t integer(int column) const;
  std::optional<std::int64_t> optionalInteger(int column) const;
  std::string text(int column) const;
  // Valid until the next step or the end of the use.
  std::string_view textView(int column) const;
  std::optional<std::string> optionalText(int column) const;

 private:
  sqlite3_stmt* statement_;
};

class Connection {
 public:
  explicit Connection(const std::string& path);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Statements are prepared once per connection and kept, found again by
  // their text.
  Query query(std::string_view sql);
  void execute(const char* sql);
  std::int64_t lastInsertId() const { return sqlite3_last_insert_rowid(db_); }
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>> statements_;
};

// The database of one server: a pool of connections (one in use per
// request) and one lock that lets a single writer in at a time, so that
// writers of this process queue instead of sleeping in SQLite's busy loop.
// Every write goes through a WriteTransaction, which holds that lock.
class Store {
 public:
  explicit Store(std::string path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  class Lease {
   public:
    Lease(Store& store, std::unique_ptr<Connection> connection) : store_(&store), connection_(std::move(connection)) {}
    Lease(Lease&&) = default;
    Lease& operator=(Lease&&) = default;
    ~Lease();
    Connection& operator*() const { return *connection_; }
    Connection* operator->() const { return connection_.get(); }

   private:
    Store* store_;
    std::unique_ptr<Connection> connection_;
  };

  Lease connect();
  int schemaVersion();

 private:
  friend class WriteTransaction;
  static int onCommit(void* store, sqlite3* db, const char* name, int logFrames);
  std::unique_ptr<Connection> openConnection();

  std::string path_;
  std::mutex poolLock_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::mutex writeLock_;
  // Copies the write-ahead log into the database in the background, so
  // that its fsync never holds up a request.
  std::mutex checkpointLock_;
  std::condition_variable checkpointWake_;
  bool closing_ = false;
  std::thread checkpointer_;
};

// What a thread is called while it waits for the write lock (at most 15 bytes).
inline constexpr const char* WAITING_WRITER_THREAD_NAME = "selvary-db-wait";

// BEGIN IMMEDIATE under the store's write lock; rolled back unless committed.
class WriteTransaction {
 public:
  WriteTransaction(Store& store, Connection& connection);
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  ~WriteTransaction();
  void commit();

 private:
  std::unique_lock<std::mutex> lock_;
  Connection& connection_;
  bool open_ = true;
};

inline constexpr int SCHEMA_VERSION = 6;

// The SQL that takes the schema from `fromVersion` to the next one.
const char* schemaMigration(int fromVersion);

// Brings the database up to SCHEMA_VERSION in one transaction; refuses a
// database of a newer version.
void migrate(Connection& connection);

}  // namespace selvary::server
