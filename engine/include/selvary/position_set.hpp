#pragma once

#include <cstdint>
#include <vector>

#include "selvary/position.hpp"

namespace selvary {

// A set of positions, each with a small tag, that empties in constant time
// so that a search can reuse it for every roll.
class PositionSet {
 public:
  explicit PositionSet(std::size_t expected = 64);

  void clear();
  // True when the pair was not in the set yet.
  bool insert(const Position& position, std::uint8_t tag = 0);

 private:
  struct Slot {
    std::uint64_t hash = 0;
    Position position;
    std::uint32_t stamp = 0;
  };

  std::size_t findSlot(const Position& position, std::uint64_t hash) const;
  void grow();

  std::vector<Slot> slots_;
  std::uint32_t stamp_ = 1;
  std::size_t size_ = 0;
};

}  // namespace selvary
