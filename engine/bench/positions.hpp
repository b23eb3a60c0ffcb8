#pragma once

#include <string>
#include <vector>

#include "selvary/dice.hpp"
#include "selvary/position.hpp"

namespace selvary::bench {

struct BenchCase {
  std::string name;
  Position position;
  Side side;
  Dice dice;
  Variant variant;
};

Position positionOf(std::initializer_list<std::pair<int, int>> points, std::array<int, 2> off = {0, 0});

// The fixed set the computer's choice is measured on.
std::vector<BenchCase> choiceCases();

}  // namespace selvary::bench
