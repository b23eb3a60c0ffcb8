#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <latch>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "players.hpp"
#include "storage.hpp"

namespace selvary::server::testing {
namespace {

using namespace std::chrono_literals;

// Gone, or a zombie left for whoever reaps orphans.
bool processEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const std::size_t name = line.rfind(')');
  return name != std::string::npos && line.compare(name + 2, 1, "Z") == 0;
}

// A test binary that dies where no destructor runs, as on a failed
// assertion of a library, still takes its server with it.
TEST(ServerFixture, TheServerEndsWithATestBinaryThatAborts) {
  TempFolder folder;
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t test = ::fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    ::close(report[0]);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ServerProcess server(folder.path());
    const pid_t pid = server.pid();
    if (::write(report[1], &pid, sizeof pid) != sizeof pid) ::_exit(1);
    std::abort();
  }
  ::close(report[1]);
  pid_t server = -1;
  const bool reported = ::read(report[0], &server, sizeof server) == sizeof server;
  ::close(report[0]);
  int status = 0;
  ::waitpid(test, &status, 0);
  ASSERT_TRUE(reported);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!processEnded(server) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  const bool ended = processEnded(server);
  if (!ended) ::kill(server, SIGKILL);
  EXPECT_TRUE(ended) << "the server outlived its test";
}

// The zone of the process, for the lifetime of this object.
class ZoneOfThisProcess {
 public:
  explicit ZoneOfThisProcess(const char* zone) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneOfThisProcess() {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ZoneOfThisProcess(const ZoneOfThisProcess&) = delete;
  ZoneOfThisProcess& operator=(const ZoneOfThisProcess&) = delete;

 private:
  std::optional<std::string> previous_;
};

TEST(ServerClock, ActivityStampsAreUtcWhateverTheServersZone) {
  TempFolder folder;
  std::optional<ServerProcess> server;
  {
    // Fourteen hours ahead of UTC.
    ZoneOfThisProcess zone("Etc/GMT-14");
    server.emplace(folder.path());
  }
  Player creator(*server, "Восток");
  Player joiner(*server, "Запад");
  const StartedMatch match = startMatch(creator, joiner);
  const json record = fetchRecord(creator, match.id);
  const std::time_t now = std::time(nullptr);
  ASSERT_EQ(record.at("last_active").size(), 2u);
  for (const auto& entry : record.at("last_active")) {
    const std::string text = entry.get<std::string>();
    ASSERT_EQ(text.substr(19), "+00:00") << text;
    std::tm parts{};
    std::istringstream(text.substr(0, 19)) >> std::get_time(&parts, "%Y-%m-%d %H:%M:%S");
    const std::time_t stamp = ::timegm(&parts);
    EXPECT_LT(std::abs(static_cast<long>(stamp - now)), 120L) << text;
  }
}


// Registrations wait for the few threads that hash passwords. A stop
// answers every one it has read, those it ran and those it never began, and
// stores only the ones answered that they were stored. A request still
// unread when the stop came meets a closed connection, as on any idle one.
TEST(Stop, EveryRegistrationWaitingForThePoolIsAnsweredAndOnlyTheAcceptedAreStored) {
  TempFolder folder;
  ServerProcess server(folder.path(), {"--registrations-per-hour", "1000"});
  constexpr int registrations = 200;
  std::vector<int> statuses(registrations, 0);
  std::vector<std::string> errors(registrations);
  std::latch connected(registrations + 1);
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < registrations; ++i) {
    clients.emplace_back([&, i] {
      // Two from each address: each has its own share of the hashes.
      Client client(server.port(), "127.0.1." + std::to_string(i / 2 + 1));
      const bool up = client.get("health.php").status == 200;
      connected.arrive_and_wait();
      if (!up) return;
      try {
        const Reply reply = client.post(
            "register.php", {{"nick", "Игрок"}, {"email", "stop" + std::to_string(i) + "@example.org"},
                             {"password", "12345678"}});
        statuses[i] = reply.status;
        errors[i] = reply.data.value("error", "");
      } catch (const std::exception&) {
        // Cut off without an answer: status 0.
      }
      answered.fetch_add(1);
    });
  }
  connected.arrive_and_wait();
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (answered.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_GT(answered.load(), 0) << "no registration was answered before the stop";
  ASSERT_EQ(::kill(server.pid(), SIGTERM), 0);
  for (auto& client : clients) client.join();
  EXPECT_EQ(server.waitForExit(), 0);

  Connection connection(server.database().string());
  for (int i = 0; i < registrations; ++i) {
    Query stored = connection.query("SELECT count(*) FROM registrations WHERE email = ?");
    stored.bind(1, "stop" + std::to_string(i) + "@example.org");
    ASSERT_TRUE(stored.step());
    EXPECT_EQ(stored.integer(0), statuses[i] == 200 ? 1 : 0) << "registration " << i << ", status " << statuses[i];
    if (statuses[i] == 200 || statuses[i] == 0) continue;
    EXPECT_EQ(statuses[i], 503) << "registration " << i;
    EXPECT_EQ(errors[i], "Сервер перезапускается, попробуйте ещё раз через минуту") << "registration " << i;
  }
}

int openDescriptors(pid_t pid) {
  const std::filesystem::directory_iterator open("/proc/" + std::to_string(pid) + "/fd");
  return static_cast<int>(std::distance(open, std::filesystem::directory_iterator()));
}

// Out of descriptors, every loop retries its accept on a timer. A stop then
// meets loops that arm their timers and accepts again, and must end cleanly.
// A few rounds, since what the stop meets depends on where each loop is.
TEST(Stop, AServerOutOfDescriptorsStopsWhileItsLoopsRetryTheirAccepts) {
#ifdef SELVARY_CHECKS_UNDEFINED
  GTEST_SKIP() << "the undefined-behaviour checker needs descriptors of its own";
#endif
  namespace asio = boost::asio;
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempFolder folder;
    ServerProcess server(folder.path());
    rlimit usual{};
    ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, nullptr, &usual), 0);
    rlimit full = usual;
    full.rlim_cur = static_cast<rlim_t>(openDescriptors(server.pid()));
    ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, &full, nullptr), 0);
    asio::io_context io;
    std::vector<asio::ip::tcp::socket> waiting;
    for (int i = 0; i < 4; ++i) {
      waiting.emplace_back(io).connect({asio::ip::make_address("127.0.0.1"), server.port()});
    }
    // Nothing outside shows a retry: the server is left out of descriptors
    // for a few of its retry periods.
    std::this_thread::sleep_for(200ms);
    EXPECT_GT(receiveQueue(server.port(), 0).value_or(0), 0u) << "the server was not out of descriptors";
    // Descriptors again for the stop, and for a sanitizer's report of it.
    ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, &usual, nullptr), 0);
    EXPECT_EQ(server.stop(), 0);
  }
}

}  // namespace
}  // namespace selvary::server::testing
