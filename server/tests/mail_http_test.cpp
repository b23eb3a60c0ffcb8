#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "server_clock.hpp"
#include "server_process.hpp"
#include "storage.hpp"

namespace selvary::server::testing {
namespace {

using namespace std::chrono_literals;

// One deadline for all the waits of a test, generous for a loaded machine;
// a wait that runs out fails the test with the step it waited for.
class Waits {
 public:
  template <typename Condition>
  ::testing::AssertionResult until(const std::string& step, Condition condition) const {
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= deadline_) return ::testing::AssertionFailure() << "waiting for " << step;
      std::this_thread::sleep_for(20ms);
    }
    return ::testing::AssertionSuccess();
  }

 private:
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now() + 60s;
};

std::vector<std::string> linesOf(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t linksIn(const std::string& text) {
  std::size_t links = 0;
  for (std::size_t at = text.find("confirm.php?code="); at != std::string::npos;
       at = text.find("confirm.php?code=", at + 1)) {
    ++links;
  }
  return links;
}

// The process is gone: ended and waited for by its parent.
bool processGone(const std::string& pid) { return !std::filesystem::exists("/proc/" + pid); }

Reply registerOne(Client& client, int i) {
  return client.post("register.php", {{"nick", "Почта"},
                                      {"email", "queued" + std::to_string(i) + "@example.org"},
                                      {"password", "12345678"}});
}

void registerMany(Client& client, int count) {
  for (int i = 0; i < count; ++i) ASSERT_EQ(registerOne(client, i).status, 200) << i;
}

TEST(MailCommand, AMessageLeavesTheOutboxOnceTheCommandTookIt) {
  struct Case {
    const char* name;
    const char* exit;
    bool kept;
  };
  const Case cases[] = {{"the command took it", "exit 0", false}, {"the command failed", "exit 1", true}};
  for (const Case& c : cases) {
    TempFolder folder;
    const auto piped = folder.path() / "piped.eml";
    const auto pid = folder.path() / "pid";
    ServerProcess server(folder.path(), {"--mail-command",
                                         "cat >'" + piped.string() + "'; echo $$ >'" + pid.string() + "'; " + c.exit,
                                         "--public-url", "https://games.example.org/api"});
    Client client(server.port());
    ASSERT_EQ(registerOne(client, 0).status, 200) << c.name;
    const Waits waits;
    ASSERT_TRUE(waits.until("the command's pid", [&] { return !linesOf(pid).empty(); })) << c.name;
    ASSERT_TRUE(waits.until("the end of the command", [&] { return processGone(linesOf(pid).at(0)); })) << c.name;
    const std::string message = readFile(piped);
    EXPECT_NE(linkIn(message, "https://games.example.org/api/"), "") << c.name;
    if (c.kept) {
      ASSERT_EQ(mails(server.outbox()).size(), 1u) << c.name;
      EXPECT_EQ(readFile(mails(server.outbox()).at(0)), message) << c.name;
    } else {
      EXPECT_TRUE(waits.until("the message to leave the outbox", [&] { return mails(server.outbox()).empty(); }))
          << c.name;
    }
  }
}

TEST(MailCommand, ASlowCommandRunsAtMostThreeAtATime) {
  TempFolder folder;
  const auto running = folder.path() / "running";
  const auto counts = folder.path() / "counts";
  std::filesystem::create_directories(running);
  // Each run notes how many runs there are with it, then takes its time.
  const std::string command = "cat >/dev/null; touch '" + running.string() + "/'$$; ls '" + running.string() +
                              "' | wc -l >>'" + counts.string() + "'; sleep 1; rm '" + running.string() + "/'$$";
  ServerProcess server(folder.path(), {"--mail-command", command});
  Client client(server.port());
  registerMany(client, 5);
  ASSERT_TRUE(Waits().until("five runs of the command", [&] { return linesOf(counts).size() == 5; }));
  for (const std::string& line : linesOf(counts)) EXPECT_LE(std::stoi(line), 3) << line;
}

// The time-out covers every process the command starts, whether the
// command waits for them or leaves them behind.
TEST(MailCommand, ACommandPastItsTimeOutIsStoppedWithItsChildren) {
  struct Case {
    const char* name;
    const char* end;
  };
  const Case cases[] = {{"a command that waits for its child", "wait"}, {"a command that leaves its child", "exit 0"}};
  for (const Case& c : cases) {
    TempFolder folder;
    const auto piped = folder.path() / "piped";
    const auto sleepers = folder.path() / "sleepers";
    const std::string command =
        "cat >>'" + piped.string() + "'; sleep 600 & echo $! >>'" + sleepers.string() + "'; " + c.end;
    ServerProcess server(folder.path(), {"--mail-command", command, "--mail-timeout", "1"});
    Client client(server.port());
    // One more message than there are workers: it gets through only once a stuck run is stopped.
    registerMany(client, 4);
    const Waits waits;
    ASSERT_TRUE(waits.until("four messages piped", [&] { return linksIn(readFile(piped)) == 4; })) << c.name;
    ASSERT_TRUE(waits.until("four children noted", [&] { return linesOf(sleepers).size() == 4; })) << c.name;
    for (const std::string& pid : linesOf(sleepers)) {
      EXPECT_TRUE(waits.until("the end of child " + pid, [&] { return processGone(pid); })) << c.name;
    }
  }
}

// The commands hold their workers until the test lets them go.
TEST(MailCommand, AMessageThatDoesNotFitTheQueueIsRefusedAndNothingIsStored) {
  TempFolder folder;
  const auto go = folder.path() / "go";
  // Ends also when the test's folder is gone, so that no command outlives a failed test.
  const std::string command = "cat >/dev/null; until [ -e '" + go.string() + "' ] || [ ! -d '" +
                              folder.path().string() + "' ]; do sleep 0.05; done";
  ServerProcess server(folder.path(), {"--mail-command", command, "--mail-timeout", "600", "--registrations-per-hour",
                                       "1000", "--password-checks-per-minute", "1000"});
  Client client(server.port());
  // Three running and a hundred queued.
  registerMany(client, 103);
  const Reply refused = registerOne(client, 103);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.data["error"], "Сервер перегружен: письмо сейчас не отправить, попробуйте ещё раз через минуту");
  EXPECT_EQ(mails(server.outbox()).size(), 103u);
  {
    Connection connection(server.database().string());
    Query stored = connection.query("SELECT count(*) FROM registrations WHERE email = 'queued103@example.org'");
    ASSERT_TRUE(stored.step());
    EXPECT_EQ(stored.integer(0), 0);
  }
  std::ofstream(go).put('\n');
  EXPECT_TRUE(Waits().until("the queue to empty", [&] { return mails(server.outbox()).empty(); }));
  EXPECT_EQ(registerOne(client, 103).status, 200);
  EXPECT_TRUE(Waits().until("the last message to be sent", [&] { return mails(server.outbox()).empty(); }));
}

// The link lives a day: its message stays that long, and the next start after it is gone.
TEST(MailOutbox, AMessageWhoseLinkHasExpiredIsRemoved) {
  TempFolder folder;
  ServerClock clock(folder.path(), 1'800'000'000'000);
  std::optional<ServerProcess> server(std::in_place, folder.path());
  {
    Client client(server->port());
    ASSERT_EQ(registerOne(client, 0).status, 200);
  }
  ASSERT_EQ(mails(server->outbox()).size(), 1u);
  const auto restart = [&] {
    EXPECT_EQ(server->stop(), 0);
    server.emplace(folder.path());
  };
  clock.advance(24 * 60 * 60 * 1000 - 1000);
  restart();
  EXPECT_EQ(mails(server->outbox()).size(), 1u) << "a link a second short of a day old";
  clock.advance(1000);
  restart();
  EXPECT_EQ(mails(server->outbox()).size(), 0u) << "a link a day old";
  EXPECT_EQ(server->stop(), 0);
}

}  // namespace
}  // namespace selvary::server::testing
