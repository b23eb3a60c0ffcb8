#include "config.hpp"

#include <gtest/gtest.h>

namespace selvary::shell {
namespace {

TEST(ApplicationContext, CompiledConfiguration) {
  ApplicationContext context = build_context_shim(embedded_assets());
  const auto& config = context.config;
  EXPECT_EQ(config.application_name, "Selvary");
  EXPECT_EQ(config.version, "0.1.0");
  EXPECT_EQ(config.identifier, "com.quintor.app");
  ASSERT_EQ(config.windows.size(), 1u);
  const auto& window = config.windows.front();
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Сельвары");
  EXPECT_EQ(window.width, 570.0);
  EXPECT_EQ(window.height, 660.0);
  EXPECT_EQ(window.min_width, 460.0);
  EXPECT_EQ(window.min_height, 580.0);
  EXPECT_TRUE(window.resizable);
  EXPECT_FALSE(window.center);
  EXPECT_EQ(config.development_server.origin(), "http://localhost:1420");
  EXPECT_EQ(config.development_server.path, "/");

  EXPECT_EQ(context.package.name, "Selvary");
  EXPECT_EQ(context.package.version.major, 0);
  EXPECT_EQ(context.package.version.minor, 1);
  EXPECT_EQ(context.package.version.patch, 0);
  EXPECT_EQ(context.package.authors, std::vector<std::string>{"you"});
  EXPECT_EQ(context.package.package_name, "quintor");
  EXPECT_EQ(context.assets, &embedded_assets());
}

TEST(ApplicationContext, WindowIconIsA32By32RgbaPicture) {
  ApplicationContext context = build_app_context(embedded_assets());
  const auto& icon = context.default_window_icon;
  ASSERT_EQ(icon.size(), 4096u);
  auto alpha = [&](int x, int y) { return icon[(y * kIconSize + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(16, 16), 255);
  EXPECT_EQ(alpha(16, 4), 255);
}

TEST(CompiledConstants, UnparsableValuesAreErrors) {
  for (const char* text : {"0.1", "0.1.0.0", "a.b.c", "01.1.0", "", "1..0"})
    EXPECT_THROW(parse_version(text), std::invalid_argument) << text;
  EXPECT_EQ(parse_version("12.0.3").major, 12);
  for (const char* text : {"localhost:1420", "http://localhost", "http://:1420/", "http://h:0/", "http://h:99999/"})
    EXPECT_THROW(parse_server_address(text), std::invalid_argument) << text;
}

}  // namespace
}  // namespace selvary::shell
