#pragma once

#include <cstdint>
#include <functional>

#include "selvary/position.hpp"
#include "selvary/small_list.hpp"

namespace selvary {

// The dice still to play, in the order rolled: two values, or four for a double.
using Dice = SmallList<std::int8_t, 4>;

// A uniform source of numbers in [0, 1).
using RandomSource = std::function<double()>;

// Seeded from the system at first use; shared by every caller that passes none.
RandomSource& systemRandom();

Dice rollDice(RandomSource& random = systemRandom());

// Playing a die removes its first entry.
Dice withoutDie(const Dice& dice, int die);

}  // namespace selvary
