#include <gtest/gtest.h>

#include "selvary/dice.hpp"
#include "selvary/position.hpp"

namespace selvary {
namespace {

TEST(Position, StartingPositionsHaveTheirKeysAndPipCounts) {
  const Position shortStart = initialPosition(Variant::Short);
  EXPECT_EQ(positionKey(shortStart), "-2,0,0,0,0,5,0,3,0,0,0,-5,5,0,0,0,-3,0,-5,0,0,0,0,2|0,0|0,0");
  EXPECT_EQ(pipCount(shortStart, WHITE, Variant::Short), 167);
  EXPECT_EQ(pipCount(shortStart, BLACK, Variant::Short), 167);

  const Position longStart = initialPosition(Variant::Long);
  EXPECT_EQ(positionKey(longStart), "0,0,0,0,0,0,0,0,0,0,0,-15,0,0,0,0,0,0,0,0,0,0,0,15|0,0|0,0");
  EXPECT_EQ(pipCount(longStart, WHITE, Variant::Long), 360);
  EXPECT_EQ(pipCount(longStart, BLACK, Variant::Long), 360);
}

}  // namespace
}  // namespace selvary
