/*
 * Stores positions in an open-addressing hash table with linear probing. A slot is occupied only
 * while its stamp equals the current one, so clearing normally just advances the stamp and keeps
 * the storage. Growing once more than half the slots are filled ensures that each probe ends.
 */
#include "selvary/position_set.hpp"

#include <bit>
#include <cstring>

namespace selvary {

namespace {

std::uint64_t hashPosition(const Position& position) {
  static_assert(sizeof(Position) == 28);
  // The 28 bytes fill three and a half words, and zeroing the rest keeps equal positions on equal
  // hashes.
  std::uint64_t words[4] = {0, 0, 0, 0};
  std::memcpy(words, &position, sizeof(Position));
  std::uint64_t hash = 0x9E3779B97F4A7C15ull;
  for (const std::uint64_t word : words) {
    hash ^= word;
    hash *= 0xBF58476D1CE4E5B9ull;
    hash ^= hash >> 31;
  }
  return hash;
}

}  // namespace

// A power of two lets a mask replace the modulo: 100 expected gives 202, rounded up to 256.
PositionSet::PositionSet(std::size_t expected) : slots_(std::bit_ceil(expected * 2 + 2)) {}

void PositionSet::clear() {
  size_ = 0;
  if (++stamp_ == 0) {
    // After the stamp wraps, leftover stamps could look current again, so they are all reset.
    for (Slot& slot : slots_) slot.stamp = 0;
    stamp_ = 1;
  }
}

// The tag is mixed into the hash: for one position, equal hashes mean equal tags.
std::size_t PositionSet::findSlot(const Position& position, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t index = hash & mask;
  while (slots_[index].stamp == stamp_ && !(slots_[index].hash == hash && slots_[index].position == position)) {
    index = (index + 1) & mask;
  }
  return index;
}

bool PositionSet::insert(const Position& position, std::uint8_t tag) {
  const std::uint64_t hash = hashPosition(position) ^ (std::uint64_t{tag} << 56);
  const std::size_t index = findSlot(position, hash);
  if (slots_[index].stamp == stamp_) return false;
  slots_[index] = Slot{hash, position, stamp_};
  if (++size_ * 2 > slots_.size()) grow();
  return true;
}

void PositionSet::grow() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  const std::uint32_t live = stamp_;
  // Must precede the findSlot calls below, which compare slots with the current stamp.
  stamp_ = 1;
  for (const Slot& slot : old) {
    if (slot.stamp != live) continue;
    Slot& moved = slots_[findSlot(slot.position, slot.hash)];
    moved = slot;
    moved.stamp = 1;
  }
}

}  // namespace selvary
