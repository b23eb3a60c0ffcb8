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

// The fixed set the computer's choice is measured on.
std::vector<BenchCase> choiceCases();

}  // namespace selvary::bench
