#include "state_cache.hpp"

#include "storage.hpp"

namespace selvary::server {

MatchState MatchStateCache::parse(std::int64_t matchId, std::string_view text) {
  Shard& shard = shards_[static_cast<std::size_t>(matchId) % SHARDS];
  {
    std::lock_guard guard(shard.lock);
    const auto found = shard.entries.find(matchId);
    if (found != shard.entries.end() && found->second.text == text) return found->second.state;
  }
  const auto state = matchStateFrom(nlohmann::json::parse(text, nullptr, false));
  if (!state) throw StorageError("match " + std::to_string(matchId) + " has an unreadable state");
  std::lock_guard guard(shard.lock);
  if (shard.entries.size() >= SHARD_ENTRIES) shard.entries.clear();
  shard.entries.insert_or_assign(matchId, Entry{std::string(text), *state});
  return *state;
}

}  // namespace selvary::server
