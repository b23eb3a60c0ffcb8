/*
 * Spares polls the repeated reading of a match: a parsed state is handed back while the stored
 * text still equals the one it came from, and players are handed back once remembered.
 */
#include "match_cache.hpp"

#include "storage.hpp"

namespace selvary::server {

MatchState MatchCache::parse(std::int64_t matchId, std::string_view text) {
  const auto kept = states_.find(matchId, [&](const ParsedState& parsed) {
    return parsed.text == text ? std::optional<MatchState>(parsed.state) : std::nullopt;
  });
  if (kept) return *kept;
  // Broken JSON gives a discarded value here instead of throwing; matchStateFrom refuses it, so
  // nothing unreadable is cached.
  const auto state = matchStateFrom(nlohmann::json::parse(text, nullptr, false));
  if (!state) throw StorageError("match " + std::to_string(matchId) + " has an unreadable state");
  states_.put(matchId, ParsedState{std::string(text), *state});
  return *state;
}

std::optional<MatchPlayers> MatchCache::players(std::int64_t matchId) {
  return players_.find(matchId, [](const MatchPlayers& players) { return std::optional<MatchPlayers>(players); });
}

void MatchCache::rememberPlayers(std::int64_t matchId, MatchPlayers players) {
  players_.put(matchId, std::move(players));
}

}  // namespace selvary::server
