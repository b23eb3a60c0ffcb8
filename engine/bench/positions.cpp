#include "positions.hpp"

namespace selvary::bench {

Position positionOf(std::initializer_list<std::pair<int, int>> points, std::array<int, 2> off) {
  Position position;
  for (const auto& [index, count] : points) position.points[index] = static_cast<std::int8_t>(count);
  position.off = {static_cast<std::int8_t>(off[0]), static_cast<std::int8_t>(off[1])};
  return position;
}

std::vector<BenchCase> choiceCases() {
  std::vector<BenchCase> cases;
  for (const Variant variant : {Variant::Short, Variant::Long}) {
    const std::string prefix = variant == Variant::Short ? "short start " : "long start ";
    for (const Dice& dice : {Dice{3, 1}, Dice{6, 5}, Dice{6, 6, 6, 6}, Dice{1, 1, 1, 1}}) {
      std::string roll = std::to_string(dice[0]) + "-" + std::to_string(dice[1]);
      cases.push_back({prefix + roll, initialPosition(variant), WHITE, dice, variant});
    }
  }
  cases.push_back({"short middle game 2-2",
                   positionOf({{23, 2}, {13, 3}, {12, 2}, {8, 3}, {6, 2}, {5, 3},
                               {0, -1}, {2, -2}, {11, -4}, {16, -3}, {18, -3}, {19, -2}}),
                   WHITE, Dice{2, 2, 2, 2}, Variant::Short});
  cases.push_back({"long middle game 3-3",
                   positionOf({{23, 8}, {20, 2}, {18, 2}, {15, 1}, {10, 2},
                               {11, -7}, {9, -2}, {6, -2}, {2, -2}, {22, -2}}),
                   WHITE, Dice{3, 3, 3, 3}, Variant::Long});
  cases.push_back({"short bear-off race 6-4",
                   positionOf({{0, 3}, {1, 3}, {2, 3}, {3, 2}, {4, 2}, {5, 2},
                               {18, -3}, {19, -3}, {20, -3}, {21, -2}, {22, -2}, {23, -2}}),
                   WHITE, Dice{6, 4}, Variant::Short});
  return cases;
}

}  // namespace selvary::bench
