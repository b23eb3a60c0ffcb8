/*
 * Fills a PositionSet twice with positions from seeded random games to check that repeats are
 * refused, tags are kept apart and the set can be used again after clear.
 */
#include <gtest/gtest.h>

#include "selvary/position_set.hpp"
#include "test_support.hpp"

namespace selvary {
namespace {

TEST(PositionSet, KeepsEachPositionAndTagOnceAcrossGrowthAndClearing) {
  const auto positions = testing::reachablePositions(Variant::Short, 3000, 3u);
  PositionSet set(4);
  for (int round = 0; round < 2; ++round) {
    std::size_t inserted = 0;
    for (const auto& entry : positions) inserted += set.insert(entry.position, 1) ? 1 : 0;
    std::size_t again = 0;
    for (const auto& entry : positions) again += set.insert(entry.position, 1) ? 1 : 0;
    EXPECT_EQ(again, 0u);
    EXPECT_GT(inserted, 2000u) << "random games seldom meet a position twice";
    EXPECT_TRUE(set.insert(positions.front().position, 2)) << "another tag is another entry";
    // The next round inserts the same positions again, so entries that survived this call would
    // lower its count.
    set.clear();
  }
}

}  // namespace
}  // namespace selvary
