#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "accounts.hpp"
#include "api.hpp"
#include "random.hpp"
#include "secrets.hpp"
#include "work_pool.hpp"

namespace selvary::server {
namespace {

using namespace std::chrono_literals;

// Generous, so that a loaded machine does not fail a test that waits.
constexpr auto STEP_LIMIT = 20s;

// A job that holds its thread until the test lets it go. The job keeps
// what it waits on, so that it may end after the test's object.
class HeldJob {
 public:
  WorkPool::Job job() {
    return {[started = started_, released = released_] {
              started->set_value();
              released.wait();
            },
            {}};
  }
  // Fails the test, naming the step, when the job did not begin.
  void awaitStart() {
    ASSERT_EQ(startedFuture_.wait_for(STEP_LIMIT), std::future_status::ready) << "the held job did not begin";
  }
  void release() { release_.set_value(); }
  ~HeldJob() {
    if (released_.wait_for(0s) != std::future_status::ready) release();
  }

 private:
  std::shared_ptr<std::promise<void>> started_ = std::make_shared<std::promise<void>>();
  std::future<void> startedFuture_ = started_->get_future();
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
};

// Counts its runs and its drops, and lets the test await a number of runs.
struct CountedJobs {
  std::atomic<int> runs{0};
  std::atomic<int> drops{0};
  WorkPool::Job job() {
    return {[this] { runs.fetch_add(1); }, [this] { drops.fetch_add(1); }};
  }
  bool awaitRuns(int count) const {
    const auto deadline = std::chrono::steady_clock::now() + STEP_LIMIT;
    while (runs.load() < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    return runs.load() >= count;
  }
};

// A pool of one thread and a queue of two, its thread held by a job.
class HeldPool : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pool.post(held.job()));
    held.awaitStart();
  }
  WorkPool pool{1, 2};
  HeldJob held;
  CountedJobs counted;
};

TEST_F(HeldPool, AFullQueueRefusesAndTakesPostsAgainOnceAJobEnds) {
  EXPECT_TRUE(pool.post(counted.job()));
  EXPECT_TRUE(pool.post(counted.job()));
  EXPECT_FALSE(pool.post(counted.job())) << "a third job beside the running one";
  // A job for later takes its place in the bound from the start.
  EXPECT_FALSE(pool.postAt(std::chrono::steady_clock::now(), counted.job())) << "a job for later";
  held.release();
  ASSERT_TRUE(counted.awaitRuns(2)) << "the two queued jobs did not run";
  EXPECT_TRUE(pool.post(counted.job()));
  EXPECT_TRUE(counted.awaitRuns(3)) << "the job posted once the queue had room did not run";
  EXPECT_EQ(counted.drops.load(), 0);
}

// The server's own upkeep is not refused while requests fill the queue.
TEST_F(HeldPool, ARepeatedJobRunsThoughTheQueueIsFull) {
  ASSERT_TRUE(pool.post(counted.job()));
  ASSERT_TRUE(pool.post(counted.job()));
  std::atomic<int> rounds{0};
  pool.every(1ms, [&] { rounds.fetch_add(1); });
  held.release();
  const auto deadline = std::chrono::steady_clock::now() + STEP_LIMIT;
  while (rounds.load() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_GE(rounds.load(), 3) << "the repeated job did not run three times";
  EXPECT_TRUE(counted.awaitRuns(2)) << "the queued jobs did not run beside it";
  pool.stop();
}

// Several threads wait for the same times, and each job is taken by one of
// them while the others still wait.
TEST(WorkPool, AJobForLaterRunsNoEarlierThanItsTime) {
  WorkPool pool(3, 16);
  const auto posted = std::chrono::steady_clock::now();
  const std::chrono::milliseconds delays[] = {300ms, 100ms, 100ms, 200ms, 0ms, 250ms};
  std::vector<std::promise<std::chrono::steady_clock::time_point>> ran(std::size(delays));
  for (std::size_t i = 0; i < std::size(delays); ++i) {
    ASSERT_TRUE(pool.postAt(posted + delays[i], {[&ran, i] { ran[i].set_value(std::chrono::steady_clock::now()); }, {}}));
  }
  for (std::size_t i = 0; i < std::size(delays); ++i) {
    auto at = ran[i].get_future();
    ASSERT_EQ(at.wait_for(STEP_LIMIT), std::future_status::ready) << "the job due after " << delays[i].count() << " ms";
    EXPECT_GE(at.get(), posted + delays[i]) << "the job due after " << delays[i].count() << " ms";
  }
}

TEST_F(HeldPool, AStopDropsTheJobsNotBegunAndWaitsForTheRunningOne) {
  ASSERT_TRUE(pool.post(counted.job()));
  ASSERT_TRUE(pool.postAt(std::chrono::steady_clock::now() + 1h, counted.job()));
  auto stopped = std::async(std::launch::async, [&] { pool.stop(); });
  const auto deadline = std::chrono::steady_clock::now() + STEP_LIMIT;
  while (counted.drops.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(counted.drops.load(), 2) << "the jobs not begun were not dropped";
  EXPECT_FALSE(pool.post(counted.job())) << "a job posted during the stop";
  // The held job still runs, so the stop cannot have ended.
  EXPECT_EQ(stopped.wait_for(0s), std::future_status::timeout);
  held.release();
  ASSERT_EQ(stopped.wait_for(STEP_LIMIT), std::future_status::ready) << "the stop did not end with the running job";
  EXPECT_EQ(counted.runs.load(), 0);
  EXPECT_EQ(counted.drops.load(), 2);
}

// A folder of its own, removed at the end with everything in it.
struct Folder {
  Folder() {
    std::random_device device;
    path = std::filesystem::temp_directory_path() / ("selvary-pool-test-" + std::to_string(device()));
    std::filesystem::create_directories(path);
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

// The answers of the API to a registration that the pool cannot take now.
class SlowRequests : public ::testing::Test {
 protected:
  ~SlowRequests() override { pool.stop(); }

  // Answered at once, or once the pool has taken or dropped the request.
  std::future<ApiReply> post(const std::string& name, const json& body) {
    auto promise = std::make_shared<std::promise<ApiReply>>();
    ApiRequest request;
    request.method = "POST";
    request.target = "/api/" + name;
    request.body = body.dump();
    request.peer = "127.0.0.1";
    api.handle(request, [promise](ApiReply reply) { promise->set_value(std::move(reply)); });
    return promise->get_future();
  }
  std::future<ApiReply> registration(const std::string& email) {
    return post("register.php", {{"nick", "Игрок"}, {"email", email}, {"password", "12345678"}});
  }

  Folder folder;
  Store store{(folder.path / "server.db").string()};
  Mailer mailer{folder.path / "outbox", "", 1s, systemClock(), CONFIRMATION_LIFETIME_MS};
  ActivityRecorder activity{store};
  MatchCache matches;
  KnownTokens tokens;
  HashingShare hashing{100};  // outlives the pool, whose jobs hold places in it
  WorkPool pool{1, 1};
  AddressLimit registrations{100, ADDRESS_LIMIT_WINDOW_MS};
  AddressLimit guestLogins{100, ADDRESS_LIMIT_WINDOW_MS};
  Api api{Services{store, systemClock(), rollSecureDice, mailer, activity, matches, tokens, pool, registrations,
                   guestLogins, hashing, "http://127.0.0.1/api/"}};
};

TEST_F(SlowRequests, ARegistrationThePoolRefusesOrDropsIsAnsweredWithAText) {
  HeldJob held;
  ASSERT_TRUE(pool.post(held.job()));
  held.awaitStart();
  auto queued = registration("queued@example.org");
  auto refused = registration("refused@example.org");
  ASSERT_EQ(refused.wait_for(STEP_LIMIT), std::future_status::ready) << "the refusal of a full pool";
  const ApiReply full = refused.get();
  EXPECT_EQ(full.status, 503);
  EXPECT_EQ(json::parse(full.body)["error"], "Сервер перегружен, попробуйте ещё раз через минуту");

  auto stopped = std::async(std::launch::async, [&] { pool.stop(); });
  ASSERT_EQ(queued.wait_for(STEP_LIMIT), std::future_status::ready) << "the refusal of the stop";
  const ApiReply dropped = queued.get();
  EXPECT_EQ(dropped.status, 503);
  EXPECT_EQ(json::parse(dropped.body)["error"], "Сервер перезапускается, попробуйте ещё раз через минуту");
  held.release();
  ASSERT_EQ(stopped.wait_for(STEP_LIMIT), std::future_status::ready) << "the end of the stop";
  auto connection = store.connect();
  Query count = connection->query("SELECT count(*) FROM registrations");
  ASSERT_TRUE(count.step());
  EXPECT_EQ(count.integer(0), 0);
}

// A login slowed for its e-mail's failures, one of them from its own
// address, waits in the pool for its time, and is refused like a limit when
// the pool has no room for it.
TEST_F(SlowRequests, ASlowedLoginThePoolHasNoRoomForIsRefusedAsALimit) {
  {
    auto connection = store.connect();
    WriteTransaction transaction(store, *connection);
    for (int i = 0; i < LOGIN_FAILURES_BEFORE_SLOWING; ++i) {
      connection->query("INSERT INTO login_failures (email, address, at) VALUES (?, ?, ?)")
          .bind(1, secretDigest("slowed@example.org"))
          .bind(2, i == 0 ? std::string("127.0.0.1") : "127.0.1." + std::to_string(i))
          .bind(3, systemClock()())
          .run();
    }
    transaction.commit();
  }
  HeldJob held;
  ASSERT_TRUE(pool.post(held.job()));
  held.awaitStart();
  ASSERT_TRUE(pool.post({[] {}, {}}));
  auto login = post("login.php", {{"email", "slowed@example.org"}, {"password", "12345678"}});
  ASSERT_EQ(login.wait_for(STEP_LIMIT), std::future_status::ready) << "the refusal of the slowed login";
  const ApiReply refused = login.get();
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(json::parse(refused.body)["error"], "Сервер перегружен, попробуйте ещё раз через минуту");
  held.release();
}

// A full pool cannot be made to order over HTTP: the API gets the logins
// as the HTTP layer hands them over.
TEST_F(SlowRequests, ALoginThePoolRefusesIsNoFailedLogin) {
  {
    auto connection = store.connect();
    connection
        ->query("INSERT INTO accounts (nick, guest, email, password_hash, confirmed, created_at) "
                "VALUES ('Игрок', 0, 'player@example.org', ?, 1, 0)")
        .bind(1, hashPassword("right-password"))
        .run();
  }
  const json rightLogin{{"email", "player@example.org"}, {"password", "right-password"}};
  HeldJob held;
  CountedJobs filler;
  ASSERT_TRUE(pool.post(held.job()));
  held.awaitStart();
  ASSERT_TRUE(pool.post(filler.job()));
  // More refusals than the failures that hold an address back.
  for (int attempt = 0; attempt < LOGIN_FAILURES_PER_EMAIL_AND_ADDRESS + 1; ++attempt) {
    auto refused = post("login.php", rightLogin);
    ASSERT_EQ(refused.wait_for(STEP_LIMIT), std::future_status::ready) << "the refusal of a full pool";
    const ApiReply reply = refused.get();
    EXPECT_EQ(reply.status, 503) << attempt << ": " << reply.body;
    EXPECT_EQ(json::parse(reply.body)["error"], "Сервер перегружен, попробуйте ещё раз через минуту") << attempt;
  }
  held.release();
  ASSERT_TRUE(filler.awaitRuns(1)) << "the queue did not empty";
  auto taken = post("login.php", rightLogin);
  ASSERT_EQ(taken.wait_for(STEP_LIMIT), std::future_status::ready) << "the login once the pool has room";
  const ApiReply reply = taken.get();
  EXPECT_EQ(reply.status, 200) << reply.body;
}

}  // namespace
}  // namespace selvary::server
