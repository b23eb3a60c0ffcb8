#include "channel.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>

#include "fs_service.hpp"
#include "greet.hpp"
#include "temp_home.hpp"

namespace selvary::shell {
namespace {

constexpr const char kKey[] = "abcdefghij0123456789";
constexpr const char kOrigin[] = "selvary://localhost";

// The two registered services and the display-free built-ins, as the entry sets them up.
struct ChannelFixture : ::testing::Test {
  testing::TempHome home;
  WorkerPool workers{1};
  ApplicationContext context = build_app_context(embedded_assets());
  ServiceRegistry registered, built_in;
  std::optional<CommandChannel> channel;

  ChannelFixture() {
    Service opener;
    opener.name = "opener";
    registered.add(opener);
    // Answers are handed back at once here; the program posts them to its main loop.
    registered.add(make_fs_service(workers, [](std::function<void()> job) { job(); }));
    built_in.add(make_app_service(context));
    built_in.add(make_path_service(context));
    channel.emplace(kKey, std::vector<std::string>{kOrigin}, context.grant, registered, built_in,
                    command_handler_shim);
  }

  struct Result {
    bool answered_at_all;
    std::optional<Answer> answer;
  };

  Result send(std::string command, Payload payload = nlohmann::json::object(), std::string key = kKey,
              std::string origin = kOrigin, std::string window = "main") {
    std::optional<Answer> answer;
    ChannelRequest request{std::move(command), std::move(key), std::move(origin), window, window,
                           std::move(payload), {}};
    bool handled = channel->handle(std::move(request), Responder([&](Answer a) { answer = std::move(a); }));
    return {handled, answer};
  }
};

TEST_F(ChannelFixture, AWrongKeyOrAForeignPageGetsNoAnswerAndNothingRuns) {
  std::string dir = home.str() + "/made-by-dropped-request";
  nlohmann::json args = {{"path", dir}, {"options", {{"recursive", true}}}};
  for (auto [key, origin] : std::initializer_list<std::pair<std::string, std::string>>{
           {"", kOrigin},
           {"abcdefghij012345678X", kOrigin},
           {"abcdefghij0123456789x", kOrigin},
           {kKey, "https://example.org"},
           {kKey, ""},
           {kKey, "null"},
       }) {
    auto result = send("plugin:fs|mkdir", args, key, origin);
    EXPECT_FALSE(result.answered_at_all) << key << " " << origin;
    EXPECT_FALSE(result.answer);
  }
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST_F(ChannelFixture, GreetNeedsNoGrantAndUnknownNamesAreNotFound) {
  auto greet = send("greet", nlohmann::json{{"name", "Игрок"}});
  ASSERT_TRUE(greet.answer);
  EXPECT_TRUE(greet.answer->ok);

  for (const char* name : {"Greet", "greet ", "nobody_handles_this"}) {
    auto result = send(name);
    ASSERT_TRUE(result.answer) << name;
    EXPECT_FALSE(result.answer->ok);
    EXPECT_EQ(result.answer->body, std::string("Command ") + name + " not found");
  }
}

TEST_F(ChannelFixture, RefusedBeforeTheServiceAndGrantedButUnhandled) {
  auto refused = send("plugin:fs|read_text_file", nlohmann::json{{"path", home.str() + "/x"}});
  ASSERT_TRUE(refused.answer);
  EXPECT_EQ(refused.answer->body, "Command plugin:fs|read_text_file not allowed by ACL");

  auto other_window = send("plugin:path|resolve_directory", nlohmann::json{{"directory", 14}}, kKey, kOrigin, "second");
  ASSERT_TRUE(other_window.answer);
  EXPECT_EQ(other_window.answer->body, "Command plugin:path|resolve_directory not allowed by ACL");

  // Granted, but no service implements it.
  auto unhandled = send("plugin:fs|open");
  ASSERT_TRUE(unhandled.answer);
  EXPECT_EQ(unhandled.answer->body, "Command plugin:fs|open not found");
}

TEST_F(ChannelFixture, ApplicationInformationAndTheDataDirectory) {
  struct Case {
    const char* command;
    nlohmann::json args;
    nlohmann::json expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"plugin:app|name", nlohmann::json::object(), "Selvary"},
           {"plugin:app|version", nlohmann::json::object(), "0.1.0"},
           {"plugin:app|identifier", nlohmann::json::object(), "com.quintor.app"},
           {"plugin:path|resolve_directory", {{"directory", 14}}, home.str() + "/.local/share/com.quintor.app"},
       }) {
    auto result = send(c.command, c.args);
    ASSERT_TRUE(result.answer) << c.command;
    EXPECT_TRUE(result.answer->ok) << c.command << result.answer->body;
    EXPECT_EQ(nlohmann::json::parse(result.answer->body), c.expected) << c.command;
  }
}

TEST_F(ChannelFixture, WriteTextFileBodiesAndHeaders) {
  std::string file = home.str() + "/ж/log.txt";
  std::filesystem::create_directories(home.path() / "ж");
  struct Case {
    Payload payload;
    Headers headers;
    bool ok;
    std::string body;
  };
  std::string encoded = "%2F" + home.str().substr(1) + "%2F%D0%B6%2Flog.txt";
  for (const Case& c : std::initializer_list<Case>{
           {Bytes{'a', 'b'}, {{"path", encoded}}, true, "null"},
           {nlohmann::json::array({99, 100}), {{"path", encoded}, {"options", R"({"append":true})"}}, true, "null"},
           {nlohmann::json{{"text", "x"}}, {{"path", encoded}}, false, "unexpected invoke body"},
           {nlohmann::json::array({300}), {{"path", encoded}}, false, "unexpected invoke body"},
           {Bytes{'x'}, {}, false, "missing file path"},
           {Bytes{'x'}, {{"path", "%FF%FE"}}, false, "path is not a valid UTF-8"},
           {Bytes{'x'}, {{"path", "%2Fetc%2Fselvary-test"}}, false, "forbidden path: /etc/selvary-test"},
       }) {
    std::optional<Answer> answer;
    ChannelRequest request{"plugin:fs|write_text_file", kKey, kOrigin, "main", "main", c.payload, c.headers};
    std::mutex m;
    std::condition_variable cv;
    channel->handle(std::move(request), Responder([&](Answer a) {
                      std::lock_guard lock(m);
                      answer = std::move(a);
                      cv.notify_one();
                    }));
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return answer.has_value(); }));
    EXPECT_EQ(answer->ok, c.ok) << answer->body;
    EXPECT_EQ(answer->body, c.body);
  }
  std::ifstream in(file, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "abcd");
}

}  // namespace
}  // namespace selvary::shell
