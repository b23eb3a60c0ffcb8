/*
 * Checks how a client address becomes a source and a network, and how AddressLimit admits events
 * from each source. Times are passed in as plain numbers, so no test waits.
 */
#include <gtest/gtest.h>

#include "accounts.hpp"
#include "source.hpp"

namespace selvary::server {
namespace {

TEST(Sources, AreAnIpv4AddressOrAnIpv6Slash64InASlash48) {
  struct Case {
    const char* address;
    const char* source;
    const char* network;
  };
  // Addresses in one /64 share a source, and neighbouring /64s share the /48. IPv4 has no network,
  // also when it comes mapped into IPv6.
  const Case cases[] = {
      {"203.0.113.7", "203.0.113.7", ""},
      {"203.0.113.8", "203.0.113.8", ""},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64", "2001:db8:1::/48"},
      {"2001:db8:1:2:ffff:eeee:dddd:cccc", "2001:db8:1:2::/64", "2001:db8:1::/48"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64", "2001:db8:1::/48"},
      {"2001:db8:2:3::1", "2001:db8:2:3::/64", "2001:db8:2::/48"},
      {"::1", "::/64", "::/48"},
      {"::ffff:127.0.0.2", "127.0.0.2", ""},
  };
  for (const Case& c : cases) {
    const auto address = boost::asio::ip::make_address(c.address);
    EXPECT_EQ(sourceOf(address), c.source) << c.address;
    EXPECT_EQ(networkOf(address), c.network) << c.address;
  }
}

constexpr Millis HOUR = 60 * 60 * 1000;

TEST(AddressLimits, AllowABurstAndThenOneEventForEachShareOfTheWindow) {
  // Two events an hour make a share of 30 minutes: the burst uses both at 0 and 1, and one more
  // fits only after half the window.
  AddressLimit limit(2, HOUR);
  EXPECT_TRUE(limit.admit("a", 0));
  EXPECT_TRUE(limit.admit("a", 1));
  EXPECT_FALSE(limit.admit("a", HOUR / 2 - 1)) << "before half the window";
  EXPECT_TRUE(limit.admit("b", HOUR / 2 - 1)) << "another source";
  EXPECT_TRUE(limit.admit("a", HOUR / 2 + 1)) << "half the window later";
  EXPECT_FALSE(limit.admit("a", HOUR / 2 + 2));
  EXPECT_TRUE(limit.admit("a", 2 * HOUR));
  // Idle time saves up no more than the burst of two, so the third event at the same moment fails.
  EXPECT_TRUE(limit.admit("a", 2 * HOUR)) << "the whole burst again";
  EXPECT_FALSE(limit.admit("a", 2 * HOUR));
}

TEST(AddressLimits, KeepABoundedNumberOfSourcesAndStillAdmitNewcomers) {
  AddressLimit limit(1, HOUR, 1, 3);
  for (const char* source : {"a", "b", "c"}) EXPECT_TRUE(limit.admit(source, 0)) << source;
  // Every place is taken by a source still counting: a newcomer is admitted
  // all the same, and held to its limit like the others.
  EXPECT_TRUE(limit.admit("d", 1));
  EXPECT_FALSE(limit.admit("d", 2));
}

}  // namespace
}  // namespace selvary::server
