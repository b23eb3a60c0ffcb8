/*
 * Supplies one shared source of uniform doubles and turns two draws from a given source into a
 * roll, so a scripted source yields known dice.
 */
#include "selvary/dice.hpp"

#include <random>

namespace selvary {

RandomSource& systemRandom() {
  static RandomSource source = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return RandomSource{[engine = std::mt19937_64(seed)]() mutable {
      // 53 random bits give every double in [0, 1) the step 2^-53, never 1.
      return static_cast<double>(engine() >> 11) * 0x1.0p-53;
    }};
  }();
  return source;
}

Dice rollDice(RandomSource& random) {
  // Truncation maps [0, 1) to 0..5, so a draw of 0.5 gives 1 + 3 = 4.
  const auto draw = [&random] { return static_cast<std::int8_t>(1 + static_cast<int>(6 * random())); };
  const std::int8_t first = draw();
  const std::int8_t second = draw();
  if (first == second) return Dice{first, first, first, first};
  return Dice{first, second};
}

// Only the first match goes: {3, 3, 3, 3} without 3 keeps three dice, and an absent die changes
// nothing.
Dice withoutDie(const Dice& dice, int die) {
  Dice rest = dice;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == die) {
      rest.eraseAt(i);
      break;
    }
  }
  return rest;
}

}  // namespace selvary
