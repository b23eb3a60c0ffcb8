/*
 * Keeps a match's parsed state for as long as its stored text stays byte for byte the same.
 */
#include "state_cache.hpp"

#include "storage.hpp"

namespace selvary::server {

MatchState MatchStateCache::parse(std::int64_t matchId, std::string_view text) {
  const auto kept = entries_.find(matchId, [&](const Entry& entry) {
    return entry.text == text ? std::optional<MatchState>(entry.state) : std::nullopt;
  });
  if (kept) return *kept;
  // The false stops malformed text from throwing here; it gives a discarded value, to be judged by
  // matchStateFrom.
  const auto state = matchStateFrom(nlohmann::json::parse(text, nullptr, false));
  if (!state) throw StorageError("match " + std::to_string(matchId) + " has an unreadable state");
  entries_.put(matchId, Entry{std::string(text), *state});
  return *state;
}

}  // namespace selvary::server
