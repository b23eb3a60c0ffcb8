/*
 * Exercises two in-memory caches. MatchCache parses stored match text under a match id and must
 * notice when the text for that id has changed; KnownTokens maps a token to an account for a
 * limited time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "match_cache.hpp"
#include "storage.hpp"
#include "token_cache.hpp"

namespace selvary::server {
namespace {

// Start time and dice are fixed, so two states made here differ only in their passes, and so do
// their texts.
MatchState stateWith(int passes) {
  MatchState state = startMatch(selvary::Variant::Short, 1000, [] { return selvary::Dice{6, 5}; });
  state.passes = passes;
  state.lastActive = {};
  return state;
}

TEST(MatchCache, AStoredTextThatChangedIsReadAnew) {
  MatchCache cache;
  const std::string first = matchStateJson(stateWith(1)).dump();
  const std::string second = matchStateJson(stateWith(2)).dump();
  EXPECT_EQ(cache.parse(7, first), stateWith(1));
  EXPECT_EQ(cache.parse(7, first), stateWith(1));
  EXPECT_EQ(cache.parse(7, second), stateWith(2));
  // Another match with the same text is its own entry.
  EXPECT_EQ(cache.parse(8, first), stateWith(1));
  EXPECT_EQ(cache.parse(7, second), stateWith(2));
}

TEST(MatchCache, AnUnreadableTextIsAStorageErrorEvenAfterAGoodOne) {
  MatchCache cache;
  cache.parse(7, matchStateJson(stateWith(1)).dump());
  // Id 7 already has a good entry, which must not be returned in place of the error. The second
  // text is valid JSON but lacks the fields of a state.
  EXPECT_THROW(cache.parse(7, "{\"variant\":"), StorageError);
  EXPECT_THROW(cache.parse(7, "{}"), StorageError);
}

TEST(KnownTokens, ATokenIsKeptOnlyForItsTimeSoARemovedOneIsAskedForAgain) {
  KnownTokens tokens(std::chrono::milliseconds(50));
  EXPECT_EQ(tokens.accountOf("a1"), std::nullopt);
  tokens.remember("a1", 42);
  EXPECT_EQ(tokens.accountOf("a1"), 42);
  EXPECT_EQ(tokens.accountOf("b2"), std::nullopt);
  // Sleeps past the 50 ms lifetime, so the entry has lapsed although nothing removed it.
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  EXPECT_EQ(tokens.accountOf("a1"), std::nullopt);
}

}  // namespace
}  // namespace selvary::server
