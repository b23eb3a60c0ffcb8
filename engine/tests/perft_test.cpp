#include <gtest/gtest.h>

#include "perft.hpp"

namespace selvary {
namespace {

// Pinned counts: any change to move generation or to the merging of turns shows here.
TEST(Perft, SignaturesOfBothVariants) {
  EXPECT_EQ(testing::perft(Variant::Short, 1), 447u);
  EXPECT_EQ(testing::perft(Variant::Short, 2), 202782u);
  EXPECT_EQ(testing::perft(Variant::Long, 1), 21u);
  EXPECT_EQ(testing::perft(Variant::Long, 2), 441u);
  // At depth 2 the two sides of `long` have not met yet; the third ply has the head rule at work.
  EXPECT_EQ(testing::perft(Variant::Long, 3), 29129u);
}

}  // namespace
}  // namespace selvary
