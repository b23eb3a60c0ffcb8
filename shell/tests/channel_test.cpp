/*
 * Drives requests through the command channel and checks what comes back, without opening a
 * window. The fixture fills the two registries and builds a channel over them; send passes in one
 * request and collects the answer through a Responder. A request with a wrong key or origin is
 * dropped without an answer, one outside the grant is refused, and the rest reach a service or the
 * command handler. The closing tests call the body and argument parsers directly.
 */
#include "channel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <limits>
#include <fstream>
#include <mutex>
#include <optional>

#include "fs_service.hpp"
#include "greet.hpp"
#include "temp_home.hpp"

namespace selvary::shell {
namespace {

// Twenty characters long; the wrong keys in the first test are chosen against this length.
constexpr const char kKey[] = "abcdefghij0123456789";
constexpr const char kOrigin[] = "selvary://localhost";

// The two registered services and the display-free built-ins, as the entry sets them up.
struct ChannelFixture : ::testing::Test {
  // Declared first, so the temporary home exists before the context is built and is removed only
  // after the worker pool has gone.
  testing::TempHome home;
  WorkerPool workers{1};
  ApplicationContext context = build_app_context(embedded_assets());
  ServiceRegistry registered, built_in;
  // Optional because the channel is created in the constructor body, once both registries hold
  // their services.
  std::optional<CommandChannel> channel;

  ChannelFixture() {
    Service opener;
    opener.name = "opener";
    registered.add(opener);
    // Answers are handed back at once here; the program posts them to its main loop.
    registered.add(make_fs_service(workers, [](std::function<void()> job) { job(); }, "com.quintor.app"));
    built_in.add(make_app_service(context));
    built_in.add(make_path_service(context));
    channel.emplace(kKey, std::vector<std::string>{kOrigin}, context.grant, registered, built_in,
                    command_handler_shim);
  }

  // answered_at_all is what handle returned. False means the request was dropped, which differs
  // from an answer whose ok is false.
  struct Result {
    bool answered_at_all;
    std::optional<Answer> answer;
  };

  // The defaults form an acceptable request from the main window, so a test names only what it
  // changes.
  Result send(std::string command, Payload payload = nlohmann::json::object(), std::string key = kKey,
              std::string origin = kOrigin, std::string window = "main") {
    // The Responder writes to this local variable and send does not wait. Use it only for commands
    // that answer before handle returns; file writes go through the worker pool and need the
    // waiting done in WriteTextFileBodiesAndHeaders.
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
  // The keys are empty, of equal length with a different last character, and the right key with
  // one character added, so neither a length check nor a prefix check would be enough. The
  // remaining rows keep the key and change the origin; "null" is what browsers send for an opaque
  // origin.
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

  // Command names are matched exactly, so a capital letter or a trailing space makes a different,
  // unknown name. These get an answer, unlike a wrong key.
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

  // The same arguments succeed from the main window in a later test, so the label "second" alone
  // causes this refusal.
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
  // The first two numbers are 2^32 + 14 and -2^32 + 14. Cut to 32 bits both would become 14, the
  // valid data directory, so the value must be compared at full width. The third is the largest
  // unsigned 64-bit number, and 0 is small but names no known directory.
  for (nlohmann::json number : {nlohmann::json(4294967310ULL), nlohmann::json(-4294967282LL),
                                nlohmann::json(18446744073709551615ULL), nlohmann::json(0)}) {
    auto result = send("plugin:path|resolve_directory", nlohmann::json{{"directory", number}});
    ASSERT_TRUE(result.answer) << number;
    EXPECT_EQ(result.answer->body, "unknown path") << number;
  }
  // 14.5 must not be rounded down to 14; only the failure is checked, not its text.
  auto fraction = send("plugin:path|resolve_directory", nlohmann::json{{"directory", 14.5}});
  ASSERT_TRUE(fraction.answer);
  EXPECT_FALSE(fraction.answer->ok);
}

TEST_F(ChannelFixture, WriteTextFileBodiesAndHeaders) {
  std::string data = home.str() + "/.local/share/com.quintor.app";
  std::string file = data + "/ж/log.txt";
  // The folder is made beforehand, so the rows test writing the file and not creating its parent.
  std::filesystem::create_directories(data + "/ж");
  struct Case {
    Payload payload;
    Headers headers;
    bool ok;
    std::string body;
  };
  // The path travels percent-encoded in a header. substr(1) drops the leading slash already
  // written as %2F, and %D0%B6 is the UTF-8 form of ж.
  std::string encoded = "%2F" + data.substr(1) + "%2F%D0%B6%2Flog.txt";
  // Row order matters. The first row writes "ab" and the second appends 99 and 100, which are
  // "cd". The rows after it must fail without touching the file: an object is no byte list, 300
  // does not fit a byte, and %00 would put a NUL after log.txt.
  for (const Case& c : std::initializer_list<Case>{
           {Bytes{'a', 'b'}, {{"path", encoded}}, true, "null"},
           {nlohmann::json::array({99, 100}), {{"path", encoded}, {"options", R"({"append":true})"}}, true, "null"},
           {nlohmann::json{{"text", "x"}}, {{"path", encoded}}, false, "unexpected invoke body"},
           {nlohmann::json::array({300}), {{"path", encoded}}, false, "unexpected invoke body"},
           {Bytes{'x'}, {}, false, "missing file path"},
           {Bytes{'x'}, {{"path", "%FF%FE"}}, false, "path is not a valid UTF-8"},
           {Bytes{'x'}, {{"path", "%2Fetc%2Fselvary-test"}}, false, "forbidden path: /etc/selvary-test"},
           {Bytes{'x'}, {{"path", encoded + "%00.bashrc"}}, false, "path contains a NUL character"},
       }) {
    std::optional<Answer> answer;
    ChannelRequest request{"plugin:fs|write_text_file", kKey, kOrigin, "main", "main", c.payload, c.headers};
    std::mutex m;
    std::condition_variable cv;
    // The answer arrives on a worker thread. Notifying while the lock is held keeps the waiting
    // test from going on, and destroying these locals, before the notification is done.
    channel->handle(std::move(request), Responder([&](Answer a) {
                      std::lock_guard lock(m);
                      answer = std::move(a);
                      cv.notify_one();
                    }));
    std::unique_lock lock(m);
    // The predicate also covers an answer that came before the wait began, and the time limit
    // turns a lost answer into a failure instead of a hang.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return answer.has_value(); }));
    EXPECT_EQ(answer->ok, c.ok) << answer->body;
    EXPECT_EQ(answer->body, c.body);
  }
  std::ifstream in(file, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  // Exactly the two accepted bodies, in order; any extra byte would mean that a refused row had
  // written.
  EXPECT_EQ(content, "abcd");
}

TEST_F(ChannelFixture, AnAnswerThatIsNotUtf8IsAClearFailure) {
  ::setenv("XDG_DATA_HOME", (home.str() + "/\xff\xfe").c_str(), 1);
  // The variable is unset right after this call, before any ASSERT: a failed one leaves the test
  // early and would pass the broken folder on to later tests.
  auto result = send("plugin:path|resolve_directory", nlohmann::json{{"directory", 14}});
  ::unsetenv("XDG_DATA_HOME");
  ASSERT_TRUE(result.answer);
  EXPECT_FALSE(result.answer->ok);
  EXPECT_EQ(result.answer->body, "the answer holds text that is not valid UTF-8");
}

TEST_F(ChannelFixture, AHandlerThatThrowsAnswersAFailure) {
  // Uses the same grant and registries as the fixture's channel; only the handler for application
  // commands differs.
  CommandChannel throwing(kKey, {kOrigin}, context.grant, registered, built_in,
                          [](Invocation&) -> bool { throw std::runtime_error("broken"); });
  std::optional<Answer> answer;
  // An exception still counts as handled: it must not escape from handle, and its text follows
  // "command failed: ".
  EXPECT_TRUE(throwing.handle({"greet", kKey, kOrigin, "main", "main", nlohmann::json::object(), {}},
                              Responder([&](Answer a) { answer = std::move(a); })));
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->body, "command failed: broken");
}

TEST(RequestBody, TheMediaTypeDecidesWithoutRegardToCaseOrParameters) {
  // The three bytes are also valid JSON, so the result shows which way was taken: raw bytes for
  // octet-stream, the array [1] otherwise. An empty media type is read as JSON.
  Bytes body{'[', '1', ']'};
  for (const char* type : {"application/octet-stream", "Application/Octet-Stream", " APPLICATION/OCTET-STREAM ; x=1"}) {
    auto payload = payload_from_body(type, body);
    ASSERT_TRUE(std::holds_alternative<Payload>(payload)) << type;
    EXPECT_TRUE(std::holds_alternative<Bytes>(std::get<Payload>(payload))) << type;
  }
  for (const char* type : {"application/json", "Application/JSON; charset=utf-8", ""}) {
    auto payload = payload_from_body(type, body);
    ASSERT_TRUE(std::holds_alternative<Payload>(payload)) << type;
    EXPECT_EQ(std::get<nlohmann::json>(std::get<Payload>(payload)), nlohmann::json::array({1})) << type;
  }
}

TEST(RequestBody, OversizedAndDeeplyNestedBodiesAreRefusedWithoutExhaustingTheStack) {
  // Gives an empty string for an accepted body, so a missing refusal shows up as a plain text
  // mismatch.
  auto refusal = [](const std::variant<Payload, std::string>& taken) {
    return std::holds_alternative<std::string>(taken) ? std::get<std::string>(taken) : std::string();
  };
  // One byte over the limit, which applies to both media types.
  Bytes flat(kMaxRequestBody + 1, ' ');
  EXPECT_EQ(refusal(payload_from_body("application/json", flat)), "request body larger than 1048576 bytes");
  EXPECT_EQ(refusal(payload_from_body("application/octet-stream", flat)), "request body larger than 1048576 bytes");

  // The body that overflowed the stack: 600 KB of nested arrays.
  std::string nested(300000, '[');
  // 600,000 bytes in total is below the size limit, so only the depth check can refuse this body.
  nested += std::string(300000, ']');
  EXPECT_EQ(refusal(payload_from_body("application/json", Bytes(nested.begin(), nested.end()))),
            "arguments nested deeper than 32 levels");
  // Objects count towards the depth just as arrays do: 40 levels exceed the 32 allowed.
  std::string objects;
  for (int i = 0; i < 40; ++i) objects += R"({"a":)";
  objects += "1" + std::string(40, '}');
  EXPECT_EQ(std::get<std::string>(parse_arguments(objects)), "arguments nested deeper than 32 levels");

  // The limit itself is still accepted; one more pair of brackets is refused.
  std::string deepest_allowed = std::string(kMaxArgumentDepth, '[') + std::string(kMaxArgumentDepth, ']');
  EXPECT_TRUE(std::holds_alternative<nlohmann::json>(parse_arguments(deepest_allowed)));
  std::string one_deeper = "[" + deepest_allowed + "]";
  EXPECT_TRUE(std::holds_alternative<std::string>(parse_arguments(one_deeper)));
  // Text that is not JSON stays what it was: no arguments.
  EXPECT_EQ(std::get<nlohmann::json>(parse_arguments("{not json")), nlohmann::json());
}

TEST(MessageBytes, OnlyWholeNumbersFrom0To255AreBytes) {
  for (double ok : {0.0, 1.0, 127.0, 255.0}) EXPECT_EQ(byte_from_number(ok), static_cast<std::uint8_t>(ok)) << ok;
  // Range and fraction must be checked before any cast: -0.5 would be cut to 0, and in C++
  // converting 1e300, NaN or infinity to an integer type is undefined.
  for (double bad : {-1.0, 256.0, 1.5, -0.5, 1e300, std::nan(""), std::numeric_limits<double>::infinity()})
    EXPECT_EQ(byte_from_number(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace selvary::shell
