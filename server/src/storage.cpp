#include "storage.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

namespace selvary::server {

namespace {

[[noreturn]] void fail(sqlite3* db, std::string_view what) {
  throw StorageError(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

// Each entry moves the schema one version up; entries are never edited
// once released, only appended.
constexpr std::array<const char*, SCHEMA_VERSION> MIGRATIONS = {
    R"sql(
CREATE TABLE accounts (
  id INTEGER PRIMARY KEY,
  nick TEXT NOT NULL,
  guest INTEGER NOT NULL,
  email TEXT UNIQUE,
  password_hash TEXT,
  confirmed INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE TABLE tokens (
  digest TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  created_at INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE confirmations (
  digest TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  expires_at INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0
) WITHOUT ROWID;
CREATE TABLE login_failures (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL,
  address TEXT NOT NULL,
  at INTEGER NOT NULL
);
CREATE INDEX login_failures_email ON login_failures(email, at);
CREATE INDEX login_failures_address ON login_failures(address, at);
CREATE TABLE matches (
  id INTEGER PRIMARY KEY,
  white_id INTEGER NOT NULL REFERENCES accounts(id),
  black_id INTEGER NOT NULL REFERENCES accounts(id),
  state TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE waiting_games (
  id INTEGER PRIMARY KEY,
  variant TEXT NOT NULL,
  creator_id INTEGER NOT NULL REFERENCES accounts(id),
  joiner_id INTEGER REFERENCES accounts(id),
  status TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  creator_seen_at INTEGER NOT NULL,
  creator_ready INTEGER NOT NULL DEFAULT 0,
  joiner_ready INTEGER NOT NULL DEFAULT 0,
  match_id INTEGER REFERENCES matches(id)
);
CREATE INDEX waiting_games_open ON waiting_games(variant, status, created_at);
CREATE INDEX waiting_games_creator ON waiting_games(creator_id, status);
)sql",
    // Each player's last activity in a column of its own: most polls write only that.
    R"sql(
ALTER TABLE matches ADD COLUMN white_active INTEGER NOT NULL DEFAULT 0;
ALTER TABLE matches ADD COLUMN black_active INTEGER NOT NULL DEFAULT 0;
UPDATE matches SET
  white_active = coalesce(json_extract(state, '$.last_active[0]'), created_at),
  black_active = coalesce(json_extract(state, '$.last_active[1]'), created_at);
UPDATE matches SET state = json_remove(state, '$.last_active');
)sql",
    // A joiner keeps its join only while it asks; a player's running match is found by its sides.
    R"sql(
ALTER TABLE waiting_games ADD COLUMN joiner_seen_at INTEGER NOT NULL DEFAULT 0;
CREATE INDEX waiting_games_joiner ON waiting_games(joiner_id, status);
CREATE INDEX matches_white ON matches(white_id);
CREATE INDEX matches_black ON matches(black_id);
)sql",
    // When an account last sent a request, to the day, so that idle guests can be removed.
    R"sql(
ALTER TABLE accounts ADD COLUMN seen_at INTEGER NOT NULL DEFAULT 0;
UPDATE accounts SET seen_at = created_at;
CREATE INDEX accounts_guests_seen ON accounts(guest, seen_at);
-- What removing an account looks up.
CREATE INDEX tokens_account ON tokens(account_id);
CREATE INDEX confirmations_account ON confirmations(account_id);
)sql",
    // Registrations wait apart from the accounts, each with its own link and
    // password, until one of them is confirmed; those never confirmed move there.
    R"sql(
CREATE TABLE registrations (
  digest TEXT PRIMARY KEY,
  email TEXT NOT NULL,
  nick TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX registrations_email ON registrations(email, created_at);
INSERT INTO registrations (digest, email, nick, password_hash, created_at, expires_at)
  SELECT c.digest, a.email, a.nick, a.password_hash, a.created_at, c.expires_at
  FROM confirmations c JOIN accounts a ON a.id = c.account_id
  WHERE a.guest = 0 AND a.confirmed = 0 AND c.used = 0;
DELETE FROM confirmations WHERE account_id IN (SELECT id FROM accounts WHERE guest = 0 AND confirmed = 0);
DELETE FROM tokens WHERE account_id IN (SELECT id FROM accounts WHERE guest = 0 AND confirmed = 0);
UPDATE accounts SET email = NULL, password_hash = NULL WHERE guest = 0 AND confirmed = 0;
DELETE FROM accounts WHERE guest = 0 AND confirmed = 0
  AND id NOT IN (SELECT white_id FROM matches) AND id NOT IN (SELECT black_id FROM matches)
  AND id NOT IN (SELECT creator_id FROM waiting_games)
  AND id NOT IN (SELECT joiner_id FROM waiting_games WHERE joiner_id IS NOT NULL);
)sql",
    // Players whose join of a game was given to another or given up: for them the game is gone.
    R"sql(
CREATE TABLE former_joiners (
  waiting_id INTEGER NOT NULL REFERENCES waiting_games(id) ON DELETE CASCADE,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  PRIMARY KEY (waiting_id, account_id)
) WITHOUT ROWID;
CREATE INDEX former_joiners_account ON former_joiners(account_id);
)sql",
};

// About 4 MiB of write-ahead log.
constexpr int RESTART_LOG_FRAMES = 1000;

// The checkpoint that starts the log over runs while writers wait, so it may
// not sleep in SQLite's millisecond steps: readers hold a snapshot only for
// microseconds. Yielding briefly and giving up after about two milliseconds
// keeps the writers' wait short; a failed try is repeated soon, and each
// failure in a row doubles the patience of the next, so that on a loaded
// machine, where a reader may be held up with its snapshot, the log still
// starts over.
constexpr int RESTART_TRIES = 40;
constexpr int RESTART_MAX_DOUBLINGS = 5;
constexpr auto RESTART_RETRY = std::chrono::milliseconds(5);

int briefBusyWait(void* allowed, int tries) {
  if (tries >= *static_cast<const int*>(allowed)) return 0;
  if (tries < 8) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return 1;
}

}  // namespace

const char* schemaMigration(int fromVersion) { return MIGRATIONS.at(static_cast<std::size_t>(fromVersion)); }

void migrate(Connection& connection) {
  connection.execute("BEGIN IMMEDIATE");
  try {
    int version = 0;
    {
      Query query = connection.query("PRAGMA user_version");
      if (query.step()) version = static_cast<int>(query.integer(0));
    }
    if (version > SCHEMA_VERSION) {
      throw StorageError("the database was written by a newer server (schema version " + std::to_string(version) +
                         ")");
    }
    for (int next = version; next < SCHEMA_VERSION; ++next) {
      connection.execute(MIGRATIONS[static_cast<std::size_t>(next)]);
      connection.execute(("PRAGMA user_version = " + std::to_string(next + 1)).c_str());
    }
    connection.execute("COMMIT");
  } catch (...) {
    sqlite3_exec(connection.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

Query::~Query() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

Query& Query::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) fail(sqlite3_db_handle(statement_), "bind");
  return *this;
}

Query& Query::bind(int index, std::string_view value) {
  if (sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
    fail(sqlite3_db_handle(statement_), "bind");
  }
  return *this;
}

bool Query::step() {
  const int status = sqlite3_step(statement_);
  if (status == SQLITE_ROW) return true;
  if (status == SQLITE_DONE) return false;
  fail(sqlite3_db_handle(statement_), "step");
}

void Query::run() {
  while (step()) {
  }
}

std::int64_t Query::integer(int column) const { return sqlite3_column_int64(statement_, column); }

std::optional<std::int64_t> Query::optionalInteger(int column) const {
  if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
  return integer(column);
}

std::string Query::text(int column) const { return std::string(textView(column)); }

std::string_view Query::textView(int column) const {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  return data ? std::string_view(data, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
              : std::string_view();
}

std::optional<std::string> Query::optionalText(int column) const {
  if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
  return text(column);
}

Connection::Connection(const std::string& path) {
  // Counting memory in use takes one lock shared by every connection on each
  // allocation, which threads of a busy server then queue for.
  static const bool configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  (void)configured;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw StorageError("cannot open the database: " + message);
  }
  // SQLite opens a file it may not write read-only without saying so; such
  // a connection would fail every write for as long as it is kept.
  if (sqlite3_db_readonly(db_, "main") == 1) {
    sqlite3_close(db_);
    throw StorageError("нет права на запись в базу данных " + path);
  }
  sqlite3_busy_timeout(db_, 5000);
  // NORMAL keeps every committed transaction across a crash of the process
  // in WAL mode; only a power loss may drop the newest ones.
  execute("PRAGMA journal_mode = WAL");
  execute("PRAGMA synchronous = NORMAL");
  execute("PRAGMA foreign_keys = ON");
  execute("PRAGMA wal_autocheckpoint = 0");
}

Connection::~Connection() {
  for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
  sqlite3_close(db_);
}

Query Connection::query(std::string_view sql) {
  auto found = statements_.find(sql);
  if (found == statements_.end()) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement,
                           nullptr) != SQLITE_OK) {
      fail(db_, "prepare");
    }
    found = statements_.emplace(sql, statement).first;
  }
  return Query(found->second);
}

void Connection::execute(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string text = message ? message : "unknown error";
    sqlite3_free(message);
    throw StorageError(text);
  }
}

Store::Store(std::string path) : path_(std::move(path)) {
  // Accounts and password hashes are for this user only; SQLite gives the
  // -wal and -shm files the mode of the database file.
  const int created = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (created >= 0) ::close(created);
  auto first = openConnection();
  migrate(*first);
  idle_.push_back(std::move(first));
  auto checkpoints = std::make_shared<Connection>(path_);
  checkpointer_ = std::thread([this, connection = std::move(checkpoints)] {
    int restartTries = RESTART_TRIES;
    sqlite3_busy_handler(connection->handle(), briefBusyWait, &restartTries);
    std::unique_lock lock(checkpointLock_);
    auto pause = std::chrono::milliseconds(250);
    while (!closing_) {
      checkpointWake_.wait_for(lock, pause);
      pause = std::chrono::milliseconds(250);
      // PASSIVE copies what no reader still needs and never blocks a writer...
      int logFrames = 0;
      sqlite3_wal_checkpoint_v2(connection->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames, nullptr);
      // ...but under a steady stream of readers the log would never start
      // over and would grow without end; between two writers it is reset.
      if (logFrames > RESTART_LOG_FRAMES) {
        std::lock_guard writers(writeLock_);
        if (sqlite3_wal_checkpoint_v2(connection->handle(), nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr) ==
            SQLITE_BUSY) {
          pause = RESTART_RETRY;
          restartTries = std::min(restartTries * 2, RESTART_TRIES << RESTART_MAX_DOUBLINGS);
        } else {
          restartTries = RESTART_TRIES;
        }
      }
    }
  });
}

Store::~Store() {
  {
    std::lock_guard lock(checkpointLock_);
    closing_ = true;
  }
  checkpointWake_.notify_all();
  checkpointer_.join();
}

Store::Lease::~Lease() {
  if (!connection_) return;
  std::lock_guard lock(store_->poolLock_);
  store_->idle_.push_back(std::move(connection_));
}

// A writer that fills the log quickly must not wait for the checkpointer's
// next round: a commit that leaves the log long wakes it.
int Store::onCommit(void* store, sqlite3*, const char*, int logFrames) {
  if (logFrames > RESTART_LOG_FRAMES) static_cast<Store*>(store)->checkpointWake_.notify_one();
  return SQLITE_OK;
}

std::unique_ptr<Connection> Store::openConnection() {
  auto connection = std::make_unique<Connection>(path_);
  sqlite3_wal_hook(connection->handle(), &Store::onCommit, this);
  return connection;
}

Store::Lease Store::connect() {
  {
    std::lock_guard lock(poolLock_);
    if (!idle_.empty()) {
      auto connection = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(connection));
    }
  }
  return Lease(*this, openConnection());
}

int Store::schemaVersion() {
  auto connection = connect();
  Query query = connection->query("PRAGMA user_version");
  return query.step() ? static_cast<int>(query.integer(0)) : 0;
}

namespace {

// A thread bears this name while it waits to become the single writer, so
// that the queue of writers can be seen from outside (top -H, /proc).
class NamedWhileWaitingToWrite {
 public:
  NamedWhileWaitingToWrite() {
    if (pthread_getname_np(pthread_self(), before_, sizeof before_) != 0) before_[0] = '\0';
    pthread_setname_np(pthread_self(), WAITING_WRITER_THREAD_NAME);
  }
  ~NamedWhileWaitingToWrite() { pthread_setname_np(pthread_self(), before_); }
  NamedWhileWaitingToWrite(const NamedWhileWaitingToWrite&) = delete;
  NamedWhileWaitingToWrite& operator=(const NamedWhileWaitingToWrite&) = delete;

 private:
  char before_[16];
};

}  // namespace

WriteTransaction::WriteTransaction(Store& store, Connection& connection) : connection_(connection) {
  const NamedWhileWaitingToWrite waiting;
  lock_ = std::unique_lock(store.writeLock_);
  connection_.query("BEGIN IMMEDIATE").run();
}

WriteTransaction::~WriteTransaction() {
  if (open_) sqlite3_exec(connection_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void WriteTransaction::commit() {
  connection_.query("COMMIT").run();
  open_ = false;
  lock_.unlock();
}

}  // namespace selvary::server
