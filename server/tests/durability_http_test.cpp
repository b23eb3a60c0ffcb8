/*
 * Starts the server as a separate process on a temporary folder and checks what survives a
 * restart, a kill, a read-only database and a stop during a request. The first two tests play
 * turns over HTTP through playOneTurn, remember what the server answered, and compare it with what
 * a second process on the same folder returns. Where a test relies on the database refusing
 * writes, heldToFileModes supplies a command prefix so that the check also works under root. The
 * last test uses raw sockets, because it has to halt in the middle of a request.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "players.hpp"

namespace selvary::server::testing {
namespace {

using namespace std::chrono_literals;

struct Sides {
  Player* bySide[2];
};

// Each record's "me" is that player's side, 0 or 1, so the two records must differ or one slot
// stays null. The pointers are borrowed: both players must outlive the result.
Sides sidesOf(const StartedMatch& match, Player& creator, Player& joiner) {
  Sides sides{};
  sides.bySide[match.creatorRecord["me"].get<int>()] = &creator;
  sides.bySide[match.joinerRecord["me"].get<int>()] = &joiner;
  return sides;
}

// One turn of whoever is to move; false when the server has passed or is about to.
bool playOneTurn(Sides& sides, std::int64_t matchId, json& lastTaken) {
  // Either player may ask whose turn it is, so side 0 is used before the mover is known. Once the
  // match is no longer playing, "turn" can be null, hence the status check first.
  const json probe = fetchRecord(*sides.bySide[0], matchId);
  if (probe["status"] != "playing") return false;
  Player& mover = *sides.bySide[probe["turn"].get<int>()];
  const json record = fetchRecord(mover, matchId);
  const auto turn = racingTurn(record);
  if (!turn) {
    // Leaves the server time to pass the roll by itself, and keeps callers that loop on false from
    // flooding it with requests.
    std::this_thread::sleep_for(300ms);
    return false;
  }
  const Reply taken = mover.client.post("match.php?id=" + std::to_string(matchId), movesBody(*turn));
  // Throwing sets a refusal apart from a mere pass. In the kill test this also ends the streaming
  // thread.
  if (taken.status != 200) throw std::runtime_error("turn refused: " + taken.body);
  // Written only after a 200, so a caller's copy still holds the last accepted turn when this
  // returns false.
  lastTaken = taken.data["match"];
  return true;
}

TEST(Durability, ARestartKeepsAccountsAndMatches) {
  TempFolder folder;
  std::string creatorToken, joinerToken;
  std::int64_t matchId = 0;
  json before;
  {
    // The inner block ends the first process and its players before a second server opens the same
    // folder. Whatever is needed later is copied to the outer variables.
    ServerProcess server(folder.path());
    Player creator(server, "До");
    Player joiner(server, "После");
    const StartedMatch match = startMatch(creator, joiner);
    matchId = match.id;
    Sides sides = sidesOf(match, creator, joiner);
    json taken;
    // Only accepted turns count. A pass adds 0 and the loop tries again.
    for (int turns = 0; turns < 4;) turns += playOneTurn(sides, matchId, taken) ? 1 : 0;
    before = fetchRecord(creator, matchId);
    creatorToken = creator.client.token;
    joinerToken = joiner.client.token;
    EXPECT_EQ(server.stop(), 0);
  }
  ServerProcess server(folder.path());
  Client creator(server.port());
  // There is no new login here: the token issued by the first process must still be accepted and
  // must still lead to the same side in "me".
  creator.token = creatorToken;
  const Reply after = creator.get("match.php?id=" + std::to_string(matchId));
  ASSERT_EQ(after.status, 200) << after.body;
  for (const char* field : {"state", "state_before", "last_moves", "turn", "me", "white_nick", "black_nick"}) {
    EXPECT_EQ(after.data["match"][field], before[field]) << field;
  }
}

TEST(Durability, AKilledServerLosesNoCommittedTurn) {
  TempFolder folder;
  auto server = std::make_unique<ServerProcess>(folder.path());
  Player creator(*server, "Упорный");
  Player joiner(*server, "Стойкий");
  const StartedMatch match = startMatch(creator, joiner);
  Sides sides = sidesOf(match, creator, joiner);

  // Guards acknowledged, which the stream thread writes and the main thread polls. The stream
  // raises turns under the same lock, so streaming() sees both change together.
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
        // Reached only after the server has answered 200, so this is the least that must be found
        // after the kill.
        acknowledged = taken;
        turns.fetch_add(1);
      }
    } catch (const std::exception&) {
      // The server is gone: the stream ends here.
    }
  });
  // True while fewer than 12 turns are answered and the match goes on; a null acknowledged means
  // no answer yet and counts as going on. At 11 turns the wait continues, at 12 it ends.
  const auto streaming = [&] {
    std::lock_guard guard(lock);
    return turns.load() < 12 && (!acknowledged.is_object() || acknowledged["status"] == "playing");
  };
  while (streaming()) std::this_thread::sleep_for(1ms);
  // The kill comes before stopped is set, so that it strikes while the thread is still sending
  // turns. In the opposite order the stream could end first and the kill would find an idle
  // server.
  server->kill();
  stopped = true;
  // Join before the players' clients are used here again. It also has to happen before the thread
  // object is destroyed, since destroying a joinable std::thread terminates the program.
  stream.join();

  // The new process starts before the assignment destroys the old ServerProcess object, so the old
  // process must already have been killed.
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
    // A different state is accepted only if it is exactly one turn ahead. If turn 12 was answered
    // and turn 13 was committed without an answer, the stored state_before must equal the state
    // after turn 12.
    EXPECT_EQ(stored["state_before"], acknowledged["state"]);
    EXPECT_NE(stored["turn"], acknowledged["turn"]);
  } else {
    EXPECT_EQ(stored["last_moves"], acknowledged["last_moves"]);
    EXPECT_EQ(stored["turn"], acknowledged["turn"]);
  }
}


// Root may write any file; without these capabilities it is held to a
// file's mode like any other user.
std::vector<std::string> heldToFileModes() {
  // An empty prefix starts the server directly, as an ordinary user is already bound by file
  // modes.
  if (::geteuid() != 0) return {};
  // Root regains capabilities on exec, but only those in the bounding set, so they are removed
  // there. The final "--" ends setpriv's own options, and the server's command follows it.
  return {"/usr/bin/setpriv", "--bounding-set", "-dac_override,-dac_read_search,-fowner", "--"};
}

TEST(Durability, ADatabaseTheServerCannotWriteIsRefusedAtTheStart) {
  TempFolder folder;
  const auto database = folder.path() / "server.db";
  {
    // A first run creates the database and ends before the mode changes, so the second start meets
    // an existing file.
    ServerProcess server(folder.path());
    Player first(server, "Первый");
    ASSERT_EQ(server.stop(), 0);
  }
  // replace sets the whole mode to owner-read. The file can still be read, so the refusal is about
  // writing alone.
  std::filesystem::permissions(database, std::filesystem::perms::owner_read, std::filesystem::perm_options::replace);
  const Finished refused = runServerToEnd(
      {"--port", "0", "--database", database.string(), "--outbox", (folder.path() / "outbox").string()},
      heldToFileModes());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.stdoutText, "");
  EXPECT_NE(refused.stderrText.find("нет права на запись в базу данных " + database.string()), std::string::npos)
      << refused.stderrText;
}

TEST(Durability, AConnectionOpenedWhileTheDatabaseWasReadOnlyIsNotKept) {
  TempFolder folder;
  // The test sends four bursts of 80 logins, 320 in all, which stays below the limit of 1000.
  ServerProcess server(folder.path(), {"--guest-logins-per-hour", "1000"}, ServerProcess::Paths::InFolder, 0,
                       heldToFileModes());
  using std::filesystem::perms;
  // Done after the start, because a file that is read-only from the beginning makes the server
  // refuse to run.
  std::filesystem::permissions(server.database(), perms::owner_read, std::filesystem::perm_options::replace);
  // Requests side by side, so that the server opens connections of its own.
  const auto burst = [&](const char* nick) {
    std::vector<std::future<std::vector<int>>> senders;
    for (int i = 0; i < 8; ++i) {
      // Capturing by reference works because burst collects every result with get() before it
      // returns, so nick and server outlive the senders.
      senders.push_back(std::async(std::launch::async, [&] {
        Client client(server.port());
        std::vector<int> statuses;
        for (int j = 0; j < 10; ++j) statuses.push_back(client.post("guest.php", {{"nick", nick}}).status);
        return statuses;
      }));
    }
    std::map<int, int> counts;
    for (auto& sender : senders) {
      for (const int status : sender.get()) ++counts[status];
    }
    return counts;
  };
  // The statuses are ignored here; this burst is only meant to make the server open connections
  // while the file is read-only.
  burst("Пока");
  std::filesystem::permissions(server.database(), perms::owner_read | perms::owner_write,
                               std::filesystem::perm_options::replace);
  // Eight senders with ten logins each give 80 answers. One failure adds another key to the map
  // and breaks the equality; three rounds give a leftover read-only connection more chances to be
  // used.
  for (int round = 0; round < 3; ++round) EXPECT_EQ(burst("Снова"), (std::map<int, int>{{200, 80}})) << round;
}

TEST(Durability, DatabaseFilesAreForTheServersUserOnly) {
  // The folder is there before the server starts.
  TempFolder folder;
  ServerProcess server(folder.path());
  Player player(server, "Тайна");
  // The empty suffix is the database itself; the others are SQLite's write-ahead log and its
  // shared-memory index. They are checked while the server runs, since SQLite normally removes
  // both when the last connection closes.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::filesystem::path file = server.database().string() + suffix;
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << file;
  }
}

TEST(Durability, AStopAnswersTheRequestInFlightAndLeavesTheDatabaseWhole) {
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  TempFolder folder;
  ServerProcess server(folder.path());
  Player before(server, "Раньше");
  const tcp::endpoint address(asio::ip::make_address("127.0.0.1"), server.port());
  asio::io_context io;

  // A kept-alive connection between requests does not hold the stop up.
  tcp::socket idle(io);
  idle.connect(address);
  asio::write(idle, asio::buffer(std::string("GET /api/health.php HTTP/1.1\r\nHost: x\r\n\r\n")));
  boost::asio::streambuf idleAnswer;
  // Waiting for the full answer proves that the connection was accepted and now lies between two
  // requests.
  asio::read_until(idle, idleAnswer, "{\"ok\":true}");

  const std::string body = R"({"nick":"Вовремя"})";
  // Content-Length counts bytes, not letters: in UTF-8 the seven Cyrillic letters take 14, which
  // makes the body 25 bytes long.
  const std::string request = "POST /api/guest.php HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  // Holds back the last six bytes: two Cyrillic letters, the quote and the brace. The server gets
  // complete headers and 19 of the 25 body bytes.
  const std::size_t half = request.size() - 6;
  tcp::socket inFlight(io);
  inFlight.connect(address);
  asio::write(inFlight, asio::buffer(request.substr(0, half)));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Waits until the server has read what was sent. An unknown queue counts as 1, not yet read.
  // Without this wait the signal could arrive before the request had begun for the server.
  while (receiveQueue(server.port(), inFlight.local_endpoint().port()).value_or(1) != 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the server did not read the request's start";
    std::this_thread::sleep_for(1ms);
  }

  // The signal is sent directly, so the test can act while the server is still stopping.
  ASSERT_EQ(::kill(server.pid(), SIGTERM), 0);
  // New connections are refused once the stop has begun.
  for (boost::system::error_code error; !error;) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the server still takes connections";
    tcp::socket probe(io);
    probe.connect(address, error);
    if (!error) std::this_thread::sleep_for(1ms);
  }
  // Sent only after a connection attempt has failed, so the request is certainly completed during
  // the stop.
  asio::write(inFlight, asio::buffer(request.substr(half)));
  std::string answer;
  boost::system::error_code error;
  // The loop below reads until the server closes the connection. That end arrives as an error with
  // zero bytes, so the last append adds nothing.
  char chunk[4096];
  while (!error) answer.append(chunk, inFlight.read_some(asio::buffer(chunk), error));
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\"nick\":\"Вовремя\""), std::string::npos) << answer;
  idle.read_some(asio::buffer(chunk), error);
  EXPECT_EQ(error, asio::error::eof);
  EXPECT_EQ(server.waitForExit(), 0);

  const std::filesystem::path log = server.database().string() + "-wal";
  // A missing or empty log means that no committed data is left outside the main file.
  EXPECT_TRUE(!std::filesystem::exists(log) || std::filesystem::file_size(log) == 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(server.database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  // Gives the first column of the first row, or an empty string if the query fails or has no row.
  // The text is copied before sqlite3_finalize, which invalidates SQLite's pointer.
  const auto single = [db](const char* sql) {
    sqlite3_stmt* statement = nullptr;
    std::string value;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
      value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    return value;
  };
  EXPECT_EQ(single("PRAGMA integrity_check"), "ok");
  // The inner query fixes the order by id. The exact list shows that the interrupted login was
  // stored, and stored once.
  EXPECT_EQ(single("SELECT group_concat(nick, ',') FROM (SELECT nick FROM accounts ORDER BY id)"), "Раньше,Вовремя");
  sqlite3_close(db);
}

}  // namespace
}  // namespace selvary::server::testing
