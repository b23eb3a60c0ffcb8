/*
 * Checks that services keep registration order, and that adding a known name replaces its entry
 * and moves it to the end. Lookup and initialisation are tested against that same order.
 */
#include "registry.hpp"

#include <gtest/gtest.h>

namespace selvary::shell {
namespace {

std::vector<std::string> names(const ServiceRegistry& registry) {
  std::vector<std::string> out;
  // The suffix shows in one string whether a replacement also changed the script.
  for (const auto& s : registry.services()) out.push_back(s.name + (s.page_script.empty() ? "" : "+script"));
  return out;
}

TEST(ServiceRegistry, KeepsOrderAndMovesARegisteredNameToTheEnd) {
  ServiceRegistry registry;
  registry.add({"opener", "first script", {}, {}});
  registry.add({"fs", "", {}, {}});
  EXPECT_EQ(names(registry), (std::vector<std::string>{"opener+script", "fs"}));

  registry.add({"opener", "", {}, {}});
  EXPECT_EQ(names(registry), (std::vector<std::string>{"fs", "opener"}));
  registry.add({"fs", "new script", {}, {}});
  EXPECT_EQ(names(registry), (std::vector<std::string>{"opener", "fs+script"}));
  EXPECT_EQ(registry.find("fs")->page_script, "new script");
  EXPECT_EQ(registry.find("path"), nullptr);
}

TEST(ServiceRegistry, InitialisesInRegistrationOrder) {
  std::vector<std::string> order;
  ServiceRegistry registry;
  // Each callback copies name because the loop variable changes; order is captured by reference
  // and outlives the registry. The second opener replaces the first, so three adds leave two
  // callbacks, fs first.
  for (const char* name : {"opener", "fs", "opener"})
    registry.add({name, "", {}, [&order, name] { order.push_back(name); }});
  registry.initialise_all();
  EXPECT_EQ(order, (std::vector<std::string>{"fs", "opener"}));
}

}  // namespace
}  // namespace selvary::shell
