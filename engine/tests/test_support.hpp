#pragma once

#include <string>
#include <vector>

#include "selvary/dice.hpp"
#include "selvary/position.hpp"

namespace selvary::testing {

// Builds a position from "index:count" entries; negative counts are black.
// The rest of each side's fifteen go wherever `bar` and `off` say.
Position positionOf(std::initializer_list<std::pair<int, int>> points, std::array<int, 2> bar = {0, 0},
                    std::array<int, 2> off = {0, 0});

// "7>1(6) 12>7(5)"; the bar and the tray are written "bar" and "off".
std::string describe(const MoveSequence& moves, Side side);
std::string describe(Move move, Side side);
std::vector<std::string> describeAll(const std::vector<MoveSequence>& turns, Side side);

}  // namespace selvary::testing

#include <random>

namespace selvary::testing {

struct SidePosition {
  Position position;
  Side side;
};

// Positions met in games of random turns, each with the side to move.
std::vector<SidePosition> reachablePositions(Variant variant, std::size_t count, std::uint32_t seed);

// Every roll as the dice list: 21 rolls, the 15 non-doubles in both orders.
std::vector<Dice> orderedRolls();

}  // namespace selvary::testing
