// Load generator for the game server's benchmark (bench/server/run): sets up
// matches for wrk, plays validated turns as fast as the server takes them,
// registers and logs in from many loopback addresses, and holds idle
// keep-alive connections. Talks to loopback only.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "players.hpp"

using namespace selvary::server::testing;
using Clock = std::chrono::steady_clock;

namespace {

// The players are held by pointer so that a vector of pairs can be sized before any of them has
// logged in. `match` is replaced whenever the two start another match.
struct Pair {
  std::unique_ptr<Player> creator;
  std::unique_ptr<Player> joiner;
  StartedMatch match;
};

// Guest logins and started matches, spread over threads.
std::vector<Pair> setUp(unsigned short port, int matches, int threads) {
  // Sized in full before the threads start: each worker writes only to the elements whose index it
  // drew, so the vector needs no lock and is not reallocated under them.
  std::vector<Pair> pairs(static_cast<std::size_t>(matches));
  std::atomic<int> next{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      // The shared counter hands out each index once, so a quick thread simply takes more matches.
      // With 3 matches and 2 threads, indices 0, 1 and 2 are drawn once each, and the draws of 3
      // and 4 end the two loops.
      for (int i = next++; i < matches; i = next++) {
        Pair& pair = pairs[static_cast<std::size_t>(i)];
        // Match i uses the numbers 2i and 2i + 1, so match 3 gets players 6 and 7 and no nick
        // repeats within a run.
        pair.creator = std::make_unique<Player>(port, "Нагрузка " + std::to_string(2 * i));
        pair.joiner = std::make_unique<Player>(port, "Нагрузка " + std::to_string(2 * i + 1));
        pair.match = startMatch(*pair.creator, *pair.joiner);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  return pairs;
}

// Resident memory of a process in KiB, read from Linux's /proc, or -1 when the file cannot be read
// or has no such line.
long residentKib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // "VmRSS:" is six characters long; std::stol skips the blanks after it and stops at the unit.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

int usage() {
  std::cerr << "usage: selvary_server_load setup PORT MATCHES LUA_FILE\n"
               "       selvary_server_load turns PORT MATCHES SECONDS THREADS\n"
               "       selvary_server_load idle PORT CONNECTIONS SERVER_PID\n"
               "       selvary_server_load register PORT CONNECTIONS SECONDS\n"
               "       selvary_server_load logins PORT OUTBOX SECONDS\n"
               "       selvary_server_load free-port\n";
  return 2;
}

// A Lua table of every player's token and match for the poll script. The
// players' own connections close as soon as their match has started.
int setup(unsigned short port, int matches, const std::string& file) {
  // One slot for each match, filled by index: the table comes out in match order whichever thread
  // finishes first, and no lock is needed.
  std::vector<std::string> entries(static_cast<std::size_t>(matches));
  std::atomic<int> next{0};
  std::atomic<std::size_t> answerSize{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&] {
      for (int i = next++; i < matches; i = next++) {
        // Both players live for one pass of the loop, so at most 8 matches hold connections open
        // at a time. Their tokens have to be copied into the entry before the pass ends.
        Player creator(port, "Нагрузка " + std::to_string(2 * i));
        Player joiner(port, "Нагрузка " + std::to_string(2 * i + 1));
        const StartedMatch match = startMatch(creator, joiner);
        const std::string id = std::to_string(match.id);
        entries[static_cast<std::size_t>(i)] = "{token=\"" + creator.client.token + "\",id=" + id + "},\n{token=\"" +
                                               joiner.client.token + "\",id=" + id + "},\n";
        // The size of one poll answer, for the static file nginx serves beside it.
        if (i == 0) answerSize = creator.client.get("match.php?id=" + id).body.size();
      }
    });
  }
  for (auto& worker : workers) worker.join();
  std::ofstream out(file);
  out << "return {\n";
  for (const auto& entry : entries) out << entry;
  out << "}\n";
  // The size is all that goes to standard output, so a calling script can read it as a bare
  // number.
  std::cout << answerSize << '\n';
  return 0;
}

// Each thread goes round its own matches and plays at most one turn in each per round, choosing
// the turn from the last record it holds instead of asking for a new one each time.
int turns(unsigned short port, int matches, int seconds, int threads) {
  // Logins and first matches are finished before the clock is read, so they do not count towards
  // the rate.
  auto pairs = setUp(port, matches, threads);
  std::atomic<long> taken{0};
  std::atomic<long> refused{0};
  std::atomic<long> passes{0};
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the threads start.
    workers.emplace_back([&, t] {
      std::vector<json> records;
      std::vector<Clock::time_point> restUntil;
      std::vector<Pair*> mine;
      // Matches are dealt out by stride: with 4 threads, thread 1 gets matches 1, 5, 9 and so on.
      // A match thus belongs to one thread, and its players, record and rest time need no lock.
      for (std::size_t i = static_cast<std::size_t>(t); i < pairs.size(); i += static_cast<std::size_t>(threads)) {
        mine.push_back(&pairs[i]);
        records.push_back(pairs[i].match.creatorRecord);
        // A default time point means that no rest is set for the match; the test further down
        // compares against it.
        restUntil.emplace_back();
      }
      while (Clock::now() < end) {
        for (std::size_t i = 0; i < mine.size() && Clock::now() < end; ++i) {
          Pair& pair = *mine[i];
          json& record = records[i];
          // A finished match is replaced by a new one between the same two players, so the number
          // of matches in play stays constant and no further login is made.
          if (record["status"] != "playing") {
            pair.match = startMatch(*pair.creator, *pair.joiner);
            record = pair.match.creatorRecord;
          }
          // `record` may by now be an answer given to either player, so the creator's side is read
          // from the record kept since the match began.
          const int creatorSide = pair.match.creatorRecord["me"].get<int>();
          Player& mover = record["turn"].get<int>() == creatorSide ? *pair.creator : *pair.joiner;
          const auto turn = racingTurn(record);
          if (!turn) {
            // The server passes the roll on a read after its delay; until then the match rests.
            if (Clock::now() < restUntil[i]) continue;
            // First meeting with a roll that yields no turn: the rest is set, the pass is counted,
            // and the thread moves on to its other matches instead of sleeping. Later rounds skip
            // this match until 2100 ms have gone by.
            if (restUntil[i] == Clock::time_point{}) {
              restUntil[i] = Clock::now() + std::chrono::milliseconds(2100);
              passes += 1;
              continue;
            }
            // The rest is over. Clearing it before the read lets the next roll without a turn
            // start a rest of its own.
            restUntil[i] = {};
            record = fetchRecord(mover, pair.match.id);
            continue;
          }
          const Reply reply = mover.client.post("match.php?id=" + std::to_string(pair.match.id), movesBody(*turn));
          if (reply.status == 200) {
            taken += 1;
            // The answer already carries the match after the turn, which saves a read before the
            // next one.
            record = reply.data["match"];
          } else {
            refused += 1;
            // After a refusal the local record can no longer be relied on, so the next choice
            // starts from the server's.
            record = fetchRecord(mover, pair.match.id);
          }
        }
      }
    });
  }
  for (auto& worker : workers) worker.join();
  // Measured after the joins, so requests still under way at the deadline add both their turns and
  // their time.
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::cout << "turns taken: " << taken << " in " << elapsed << " s = " << static_cast<long>(taken / elapsed)
            << " turns/s (refused " << refused << ", rolls passed " << passes << ", " << matches
            << " matches, " << threads << " players' threads)\n";
  // Any refused turn makes the run fail, which a calling script sees in the exit status.
  return refused == 0 ? 0 : 1;
}

// Opens the connections one by one, sends a single request on each, and compares the server's
// memory before and after.
int idle(unsigned short port, int connections, int pid) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  const long before = residentKib(pid);
  // One event loop for all of them: a loop each would cost descriptors of its own.
  boost::asio::io_context io;
  // Keeps each connection open until the function returns. It is declared after `io` so that the
  // streams are destroyed before the context they use.
  std::vector<std::unique_ptr<beast::tcp_stream>> streams;
  streams.reserve(static_cast<std::size_t>(connections));
  for (int i = 0; i < connections; ++i) {
    auto stream = std::make_unique<beast::tcp_stream>(io);
    stream->connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    // 11 stands for HTTP/1.1, where a connection stays open after the answer unless one side asks
    // otherwise.
    http::request<http::empty_body> request{http::verb::get, "/api/health.php", 11};
    request.set(http::field::host, "127.0.0.1");
    http::write(*stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    // The answer is read to its end, so the connection counted as idle has no request outstanding.
    http::read(*stream, buffer, response);
    if (response.result_int() != 200) {
      std::cerr << "health failed on connection " << i << '\n';
      return 1;
    }
    streams.push_back(std::move(stream));
  }
  // Gives the server a second to settle before its memory is read again.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long after = residentKib(pid);
  // The difference is in KiB and is turned into bytes before the division: 20480 KiB more over
  // 10000 connections prints 2097 bytes each.
  std::cout << "idle keep-alive connections: " << connections << ", server memory " << before / 1024 << " MiB before, "
            << after / 1024 << " MiB with them open (" << (after - before) * 1024 / connections
            << " bytes each)\n";
  return 0;
}

// Registrations one after another on each connection, each with an e-mail
// of its own; each connection comes from a loopback address of its own.
int registrations(unsigned short port, int connections, int seconds) {
  std::atomic<long> made{0};
  std::atomic<long> refused{0};
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  std::vector<std::thread> workers;
  for (int c = 0; c < connections; ++c) {
    workers.emplace_back([&, c] {
      // One client serves the whole run of its thread. Connection 0 takes 1 as the last octet, so
      // the count has to stay within what an octet can hold.
      Client client(port, "127.0.1." + std::to_string(c + 1));
      for (long i = 0; Clock::now() < end; ++i) {
        // The connection and the counter together make the e-mail unique within a run; a second
        // run against the same database would use the same ones again.
        const json body{{"nick", "Регистрация"},
                        {"email", "bench-" + std::to_string(c) + "-" + std::to_string(i) + "@example.org"},
                        {"password", "bench-password"}};
        (client.post("register.php", body).status == 200 ? made : refused) += 1;
      }
    });
  }
  for (auto& worker : workers) worker.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::cout << "registrations: " << made << " in " << elapsed << " s = " << static_cast<long>(made / elapsed)
            << " a second over " << connections << " connections (refused " << refused << ")\n";
  return refused == 0 ? 0 : 1;
}

// Registers an account from the client's address and confirms it with the
// link of the newest message in the outbox.
void registerConfirmed(Client& client, const std::filesystem::path& outbox, const std::string& email) {
  const Reply registered =
      client.post("register.php", {{"nick", "Вход"}, {"email", email}, {"password", "bench-password"}});
  if (registered.status != 200) throw std::runtime_error("registration failed: " + registered.body);
  std::filesystem::path newest;
  for (const auto& entry : std::filesystem::directory_iterator(outbox)) {
    // The comparison is strict, so of two files with the same write time the one met first is
    // kept.
    if (newest.empty() || entry.last_write_time() > std::filesystem::last_write_time(newest)) newest = entry.path();
  }
  std::ifstream in(newest);
  const std::string message((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t at = message.find("confirm.php?code=");
  // Takes the link from its file name to the end of the line and leaves out the host, since the
  // client is already connected. If the message holds no link, `at` is npos and substr throws
  // std::out_of_range.
  const std::string path = message.substr(at, message.find_first_of("\r\n", at) - at);
  const Reply confirmed = client.send("POST", path, "password=bench-password",
                                      {{"Content-Type", "application/x-www-form-urlencoded"}});
  if (confirmed.status != 200) throw std::runtime_error("confirmation failed: " + confirmed.body);
}

// Honest logins, one after another, each from the next of 250 addresses as
// many players would, while `sources` addresses flood logins with the right
// passwords of `accounts` accounts each on `perAccount` connections apiece.
std::string honestLogins(unsigned short port, int sources, int accounts, int perAccount, int seconds) {
  std::atomic<bool> stop{false};
  std::atomic<long> flooded{0};
  std::vector<std::thread> flood;
  for (int s = 0; s < sources; ++s) {
    for (int a = 0; a < accounts; ++a) {
      for (int c = 0; c < perAccount; ++c) {
        flood.emplace_back([&, s, a] {
          Client client(port, "127.0.3." + std::to_string(s + 1));
          const json body{{"email", "flood-" + std::to_string(s) + "-" + std::to_string(a) + "@example.org"},
                          {"password", "bench-password"}};
          // The flood does not look at its answers: refused logins are counted like accepted ones.
          while (!stop) {
            client.post("login.php", body);
            flooded += 1;
          }
        });
      }
    }
  }
  // Lets the flood build up before the first honest login is timed.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::vector<double> times;
  long failed = 0;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  for (int i = 0; Clock::now() < end; ++i) {
    // A new client for each login; its construction stays outside the measured time. The last
    // octet runs from 1 to 250 and then starts again.
    Client client(port, "127.0.2." + std::to_string(i % 250 + 1));
    const auto start = Clock::now();
    const Reply reply = client.post("login.php", {{"email", "honest@example.org"}, {"password", "bench-password"}});
    // Failed logins are timed too, so the percentiles cover all honest attempts.
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (reply.status != 200) failed += 1;
  }
  // Has to be set before the joins, or the flooding threads would not end; each still finishes the
  // request it is in.
  stop = true;
  for (auto& thread : flood) thread.join();
  std::sort(times.begin(), times.end());
  // Takes the value at the rank rounded down, from sorted times: with 10 of them, a share of 0.5
  // gives 4.5 and so index 4.
  const auto at = [&](double share) { return times[static_cast<std::size_t>(share * (times.size() - 1))]; };
  char line[160];
  std::snprintf(line, sizeof line, "%5zu входов  p50 %7.1f мс  p99 %7.1f мс  не вошли %ld  (запросов наплыва: %ld)",
                times.size(), at(0.5), at(0.99), failed, flooded.load());
  return line;
}

int logins(unsigned short port, const std::string& outbox, int seconds) {
  {
    Client honest(port, "127.0.2.1");
    registerConfirmed(honest, outbox, "honest@example.org");
  }
  // Creates the 16 accounts of the largest flood below, under the same addresses and e-mails that
  // honestLogins builds; the smaller flood uses the first of them.
  for (int s = 0; s < 8; ++s) {
    Client client(port, "127.0.3." + std::to_string(s + 1));
    for (int a = 0; a < 2; ++a) {
      registerConfirmed(client, outbox, "flood-" + std::to_string(s) + "-" + std::to_string(a) + "@example.org");
    }
  }
  std::cout << "  без наплыва:                               " << honestLogins(port, 0, 0, 0, seconds) << '\n';
  std::cout << "  1 адрес, 1 аккаунт, 64 соединения:         " << honestLogins(port, 1, 1, 64, seconds) << '\n';
  std::cout << "  8 адресов по 2 аккаунта, по 8 соединений:  " << honestLogins(port, 8, 2, 8, seconds) << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "free-port") {
    boost::asio::io_context io;
    // Port 0 lets the system choose a free port. It is released when the acceptor goes out of
    // scope, so the caller should bind it soon.
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    std::cout << acceptor.local_endpoint().port() << '\n';
    return 0;
  }
  if (args.size() < 4) return usage();
  const auto port = static_cast<unsigned short>(std::stoi(args[1]));
  if (args[0] == "setup") return setup(port, std::stoi(args[2]), args[3]);
  // `turns` is the one command with a fifth argument; with any other number it falls through to
  // the usage text.
  if (args[0] == "turns" && args.size() == 5) return turns(port, std::stoi(args[2]), std::stoi(args[3]), std::stoi(args[4]));
  if (args[0] == "idle") return idle(port, std::stoi(args[2]), std::stoi(args[3]));
  if (args[0] == "register") return registrations(port, std::stoi(args[2]), std::stoi(args[3]));
  if (args[0] == "logins") return logins(port, args[2], std::stoi(args[3]));
  return usage();
}
