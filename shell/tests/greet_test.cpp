/*
 * Sends commands through dispatch_command with a responder that records the answer, then checks
 * both the returned flag and the answer. A greet call with bad arguments still counts as handled
 * and is answered with an error text, while another command name returns false and gets no answer.
 */
#include "greet.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace selvary::shell {
namespace {

// An empty answer means the responder was not called, which differs from an answer whose ok is
// false.
struct Outcome {
  bool handled;
  std::optional<Answer> answer;
};

Outcome run(const std::string& command, Payload payload) {
  std::optional<Answer> answer;
  // The lambda refers to a local variable, so this helper suits commands that answer before
  // dispatch_command returns.
  Invocation inv{command, std::move(payload), {}, Responder([&](Answer a) { answer = std::move(a); })};
  bool handled = dispatch_command(inv);
  return {handled, answer};
}

std::size_t utf8_length(const std::string& s) {
  std::size_t n = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped, so the two bytes of "ж" (D0 B6)
  // count as one character.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

TEST(Greet, ClosingSentenceHasTheRequiredForm) {
  std::string close = kGreetingClose;
  EXPECT_EQ(utf8_length(close), 32u);
  EXPECT_EQ(close.front(), '!');
  EXPECT_EQ(close.back(), '!');
}

TEST(Greet, AnswersAndRefusals) {
  const std::string close = kGreetingClose;
  const std::string prefix = "invalid args `name` for command `greet`: ";
  struct Case {
    Payload payload;
    bool ok;
    std::string body;
  };
  // A successful body is JSON text with its quotes, an error body is plain text. An array payload
  // is reported like an object without the key.
  for (const Case& c : std::initializer_list<Case>{
           {nlohmann::json{{"name", "Игрок"}}, true, nlohmann::json("Hello, Игрок" + close).dump()},
           {nlohmann::json{{"name", ""}}, true, nlohmann::json("Hello, " + close).dump()},
           {nlohmann::json{{"name", "a"}, {"other", 1}}, true, nlohmann::json("Hello, a" + close).dump()},
           {nlohmann::json::object(), false, prefix + "command greet missing required key name"},
           {nlohmann::json::array({"Игрок"}), false, prefix + "command greet missing required key name"},
           {nlohmann::json{{"name", 5}}, false, prefix + "invalid type: integer `5`, expected a string"},
           {nlohmann::json{{"name", -2}}, false, prefix + "invalid type: integer `-2`, expected a string"},
           {nlohmann::json{{"name", true}}, false, prefix + "invalid type: boolean `true`, expected a string"},
           {nlohmann::json{{"name", nullptr}}, false, prefix + "invalid type: null, expected a string"},
           {Bytes{1, 2}, false,
            prefix + "command greet expected a value for key name but the IPC call used a bytes payload"},
       }) {
    Outcome outcome = run("greet", c.payload);
    EXPECT_TRUE(outcome.handled);
    ASSERT_TRUE(outcome.answer);
    EXPECT_EQ(outcome.answer->ok, c.ok);
    EXPECT_EQ(outcome.answer->body, c.body);
  }
}

TEST(Greet, DeclinesEveryOtherNameWithoutAnswering) {
  // The name has to match exactly, including case, length and spaces.
  for (const char* name : {"Greet", "greet ", "gree", "greeting", "plugin:greet"}) {
    Outcome outcome = run(name, nlohmann::json{{"name", "x"}});
    EXPECT_FALSE(outcome.handled) << name;
    EXPECT_FALSE(outcome.answer) << name;
  }
}

}  // namespace
}  // namespace selvary::shell
