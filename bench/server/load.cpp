// Load generator for the game server's benchmark (bench/server/run): sets up
// matches for wrk, plays validated turns as fast as the server takes them,
// and holds idle keep-alive connections. Talks to loopback only.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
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

struct Pair {
  std::unique_ptr<Player> creator;
  std::unique_ptr<Player> joiner;
  StartedMatch match;
};

// Guest logins and started matches, spread over threads.
std::vector<Pair> setUp(unsigned short port, int matches, int threads) {
  std::vector<Pair> pairs(static_cast<std::size_t>(matches));
  std::atomic<int> next{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int i = next++; i < matches; i = next++) {
        Pair& pair = pairs[static_cast<std::size_t>(i)];
        pair.creator = std::make_unique<Player>(port, "Нагрузка " + std::to_string(2 * i));
        pair.joiner = std::make_unique<Player>(port, "Нагрузка " + std::to_string(2 * i + 1));
        pair.match = startMatch(*pair.creator, *pair.joiner);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  return pairs;
}

long residentKib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

int usage() {
  std::cerr << "usage: selvary_server_load setup PORT MATCHES LUA_FILE\n"
               "       selvary_server_load turns PORT MATCHES SECONDS THREADS\n"
               "       selvary_server_load idle PORT CONNECTIONS SERVER_PID\n"
               "       selvary_server_load register PORT CONNECTIONS SECONDS\n"
               "       selvary_server_load free-port\n";
  return 2;
}

// A Lua table of every player's token and match for the poll script. The
// players' own connections close as soon as their match has started.
int setup(unsigned short port, int matches, const std::string& file) {
  std::vector<std::string> entries(static_cast<std::size_t>(matches));
  std::atomic<int> next{0};
  std::atomic<std::size_t> answerSize{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&] {
      for (int i = next++; i < matches; i = next++) {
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
  std::cout << answerSize << '\n';
  return 0;
}

int turns(unsigned short port, int matches, int seconds, int threads) {
  auto pairs = setUp(port, matches, threads);
  std::atomic<long> taken{0};
  std::atomic<long> refused{0};
  std::atomic<long> passes{0};
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      std::vector<json> records;
      std::vector<Clock::time_point> restUntil;
      std::vector<Pair*> mine;
      for (std::size_t i = static_cast<std::size_t>(t); i < pairs.size(); i += static_cast<std::size_t>(threads)) {
        mine.push_back(&pairs[i]);
        records.push_back(pairs[i].match.creatorRecord);
        restUntil.emplace_back();
      }
      while (Clock::now() < end) {
        for (std::size_t i = 0; i < mine.size() && Clock::now() < end; ++i) {
          Pair& pair = *mine[i];
          json& record = records[i];
          if (record["status"] != "playing") {
            pair.match = startMatch(*pair.creator, *pair.joiner);
            record = pair.match.creatorRecord;
          }
          const int creatorSide = pair.match.creatorRecord["me"].get<int>();
          Player& mover = record["turn"].get<int>() == creatorSide ? *pair.creator : *pair.joiner;
          const auto turn = racingTurn(record);
          if (!turn) {
            // The server passes the roll on a read after its delay; until then the match rests.
            if (Clock::now() < restUntil[i]) continue;
            if (restUntil[i] == Clock::time_point{}) {
              restUntil[i] = Clock::now() + std::chrono::milliseconds(2100);
              passes += 1;
              continue;
            }
            restUntil[i] = {};
            record = fetchRecord(mover, pair.match.id);
            continue;
          }
          const Reply reply = mover.client.post("match.php?id=" + std::to_string(pair.match.id), movesBody(*turn));
          if (reply.status == 200) {
            taken += 1;
            record = reply.data["match"];
          } else {
            refused += 1;
            record = fetchRecord(mover, pair.match.id);
          }
        }
      }
    });
  }
  for (auto& worker : workers) worker.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::cout << "turns taken: " << taken << " in " << elapsed << " s = " << static_cast<long>(taken / elapsed)
            << " turns/s (refused " << refused << ", rolls passed " << passes << ", " << matches
            << " matches, " << threads << " players' threads)\n";
  return refused == 0 ? 0 : 1;
}

int idle(unsigned short port, int connections, int pid) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  const long before = residentKib(pid);
  // One event loop for all of them: a loop each would cost descriptors of its own.
  boost::asio::io_context io;
  std::vector<std::unique_ptr<beast::tcp_stream>> streams;
  streams.reserve(static_cast<std::size_t>(connections));
  for (int i = 0; i < connections; ++i) {
    auto stream = std::make_unique<beast::tcp_stream>(io);
    stream->connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    http::request<http::empty_body> request{http::verb::get, "/api/health.php", 11};
    request.set(http::field::host, "127.0.0.1");
    http::write(*stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(*stream, buffer, response);
    if (response.result_int() != 200) {
      std::cerr << "health failed on connection " << i << '\n';
      return 1;
    }
    streams.push_back(std::move(stream));
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long after = residentKib(pid);
  std::cout << "idle keep-alive connections: " << connections << ", server memory " << before / 1024 << " MiB before, "
            << after / 1024 << " MiB with them open (" << (after - before) * 1024 / connections
            << " bytes each)\n";
  return 0;
}

// Registrations one after another on each connection, each with an address of its own.
int registrations(unsigned short port, int connections, int seconds) {
  std::atomic<long> made{0};
  std::atomic<long> refused{0};
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  std::vector<std::thread> workers;
  for (int c = 0; c < connections; ++c) {
    workers.emplace_back([&, c] {
      Client client(port);
      for (long i = 0; Clock::now() < end; ++i) {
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

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "free-port") {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    std::cout << acceptor.local_endpoint().port() << '\n';
    return 0;
  }
  if (args.size() < 4) return usage();
  const auto port = static_cast<unsigned short>(std::stoi(args[1]));
  if (args[0] == "setup") return setup(port, std::stoi(args[2]), args[3]);
  if (args[0] == "turns" && args.size() == 5) return turns(port, std::stoi(args[2]), std::stoi(args[3]), std::stoi(args[4]));
  if (args[0] == "idle") return idle(port, std::stoi(args[2]), std::stoi(args[3]));
  if (args[0] == "register") return registrations(port, std::stoi(args[2]), std::stoi(args[3]));
  return usage();
}
