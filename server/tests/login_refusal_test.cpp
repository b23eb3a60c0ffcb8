#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <random>

#include "accounts.hpp"
#include "api.hpp"
#include "secrets.hpp"

namespace selvary::server {
namespace {

// The server's request handling over one database, with a work pool of the
// given bound: a bound of 0 refuses every slow step, as a full pool does.
// A full pool cannot be made to order over HTTP, so the requests go to the
// API as the HTTP layer hands them over.
struct Handling {
  Handling(Store& store, const std::filesystem::path& outbox, std::size_t poolBound)
      : mailer(outbox, "", std::chrono::seconds(1)),
        activity(store),
        pool(1, poolBound),
        api(Services{store, systemClock(), [] { return selvary::Dice{6, 5}; }, mailer, activity, matches, tokens,
                     pool, registrations, guestLogins, hashing, "http://127.0.0.1/api/"}) {}

  ApiReply login(const std::string& email, const std::string& password) {
    ApiRequest request{"POST", "/api/login.php", "", json{{"email", email}, {"password", password}}.dump(),
                       "127.0.0.1"};
    std::promise<ApiReply> answer;
    api.handle(request, [&](ApiReply reply) { answer.set_value(std::move(reply)); });
    return answer.get_future().get();
  }

  Mailer mailer;
  ActivityRecorder activity;
  MatchCache matches;
  KnownTokens tokens;
  AddressLimit registrations{100, 60 * 60 * 1000};
  AddressLimit guestLogins{100, 60 * 60 * 1000};
  HashingShare hashing{100};
  WorkPool pool;
  Api api;
};

TEST(LoginsRefusedByAFullPool, AreNoFailedLogins) {
  std::random_device device;
  const auto folder = std::filesystem::temp_directory_path() / ("selvary-refusal-test-" + std::to_string(device()));
  std::filesystem::create_directories(folder);
  {
    Store store((folder / "server.db").string());
    {
      auto connection = store.connect();
      connection
          ->query("INSERT INTO accounts (nick, guest, email, password_hash, confirmed, created_at) "
                  "VALUES ('Игрок', 0, 'player@example.org', ?, 1, 0)")
          .bind(1, hashPassword("right-password"))
          .run();
    }
    {
      Handling overloaded(store, folder / "outbox", 0);
      // More refusals than the failures that hold an address back.
      for (int attempt = 0; attempt < LOGIN_FAILURES_PER_EMAIL_AND_ADDRESS + 1; ++attempt) {
        const ApiReply reply = overloaded.login("player@example.org", "right-password");
        EXPECT_EQ(reply.status, 503) << attempt << ": " << reply.body;
        EXPECT_EQ(json::parse(reply.body)["error"], "Сервер перегружен, попробуйте ещё раз через минуту") << attempt;
      }
    }
    Handling working(store, folder / "outbox", 256);
    const ApiReply reply = working.login("player@example.org", "right-password");
    EXPECT_EQ(reply.status, 200) << reply.body;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace selvary::server
