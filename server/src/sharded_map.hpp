#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace selvary::server {

// A map shared by the event loops, split in shards by key so that threads
// asking for different keys seldom wait for each other. A full shard starts
// over, which bounds the memory; what is kept is only ever a copy of what
// the database holds.
template <typename Key, typename Value, std::size_t SHARDS = 64, std::size_t SHARD_ENTRIES = 512>
class ShardedMap {
 public:
  // What `take` makes of the value kept for `key`, an optional, or nothing
  // when none is kept.
  template <typename Take>
  auto find(const Key& key, Take take) -> decltype(take(std::declval<const Value&>())) {
    Shard& shard = shardOf(key);
    std::lock_guard guard(shard.lock);
    const auto found = shard.entries.find(key);
    if (found == shard.entries.end()) return std::nullopt;
    return take(found->second);
  }

  void put(const Key& key, Value value) {
    Shard& shard = shardOf(key);
    std::lock_guard guard(shard.lock);
    if (shard.entries.size() >= SHARD_ENTRIES) shard.entries.clear();
    shard.entries.insert_or_assign(key, std::move(value));
  }

 private:
  struct Shard {
    std::mutex lock;
    std::unordered_map<Key, Value> entries;
  };
  Shard& shardOf(const Key& key) { return shards_[std::hash<Key>{}(key) % SHARDS]; }
  std::array<Shard, SHARDS> shards_;
};

}  // namespace selvary::server
