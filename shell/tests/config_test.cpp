/*
 * Checks the configuration compiled into the shell and the parsers around it. The first two tests
 * build an application context from the embedded assets and compare its fields and window icon
 * with fixed values, so a deliberate change to the configuration has to be repeated here. The
 * others feed text to the parsing functions: parse_version and parse_server_address reject bad
 * text by throwing, while the server URL functions answer with a refusal or an empty string.
 */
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
  // A wrong count ends the test here, because front() on an empty vector is undefined behaviour.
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
  // Compares addresses, not contents: the context has to refer to the very object that
  // embedded_assets() returns.
  EXPECT_EQ(context.assets, &embedded_assets());
}

TEST(ApplicationContext, WindowIconIsA32By32RgbaPicture) {
  ApplicationContext context = build_app_context(embedded_assets());
  const auto& icon = context.default_window_icon;
  // 32 x 32 pixels of 4 bytes make 4096. The lambda below indexes without a bounds check, so a
  // wrong size must end the test.
  ASSERT_EQ(icon.size(), 4096u);
  // Pixels lie row after row with alpha as the fourth byte, so alpha(16, 4) reads index (4 * 32 +
  // 16) * 4 + 3 = 579.
  auto alpha = [&](int x, int y) { return icon[(y * kIconSize + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(16, 16), 255);
  EXPECT_EQ(alpha(16, 4), 255);
}

TEST(CompiledConstants, UnparsableValuesAreErrors) {
  // Three numeric parts are required, and a leading zero as in "01" is an error, though a lone 0
  // is a valid part, as in "12.0.3" below.
  for (const char* text : {"0.1", "0.1.0.0", "a.b.c", "01.1.0", "", "1..0"})
    EXPECT_THROW(parse_version(text), std::invalid_argument) << text;
  EXPECT_EQ(parse_version("12.0.3").major, 12);
  for (const char* text : {"localhost:1420", "http://localhost", "http://:1420/", "http://h:0/", "http://h:99999/"})
    EXPECT_THROW(parse_server_address(text), std::invalid_argument) << text;
}

TEST(ServerAddress, OnlyHttpsOrPlainHttpToThisComputerIsAccepted) {
  struct Case {
    const char* url;
    const char* origin;  // nullptr: refused
  };
  for (auto [url, origin] : std::initializer_list<Case>{
           {"http://127.0.0.1:8787/api/", "http://127.0.0.1:8787"},
           {"http://127.3.4.5/api/", "http://127.3.4.5"},
           {"HTTP://LocalHost:08787/api/", "http://localhost:8787"},
           {"http://[::1]:8787/api/", "http://[::1]:8787"},
           {"https://games.example.org/api/", "https://games.example.org"},
           {"https://games.example.org:8443", "https://games.example.org:8443"},
           {"http://games.example.org/api/", nullptr},
           {"http://128.0.0.1/api/", nullptr},
           {"http://127.0.0.1.example.org/api/", nullptr},
           {"http://localhost.example.org/", nullptr},
           {"http://127.1/api/", nullptr},
           {"http://0177.0.0.1/api/", nullptr},
           {"http://[::2]/api/", nullptr},
           {"http://127.0.0.1@evil.example.org/", nullptr},
           {"https://user@games.example.org/", nullptr},
           {"ftp://127.0.0.1/", nullptr},
           {"ws://127.0.0.1:8787/", nullptr},
           {"127.0.0.1:8787/api/", nullptr},
           {"http://127.0.0.1:0/", nullptr},
           {"http://127.0.0.1:65536/", nullptr},
           {"http://127.0.0.1:/", nullptr},
           {"http:///api/", nullptr},
           {"https://a b/", nullptr},
           {"https://games.example.org/\"; alert(1); \"", nullptr},
           {"https://games.example.org;script-src *", nullptr},
           {"", nullptr},
       }) {
    auto refusal = server_url_refusal(url);
    if (origin) {
      EXPECT_FALSE(refusal) << url << ": " << refusal.value_or("");
      if (!refusal) {
        EXPECT_EQ(server_url_origin(url), origin);
      }
    } else {
      EXPECT_TRUE(refusal) << url;
    }
  }
}

TEST(ServerAddress, TheEnvironmentOverridesTheBuildAndARefusalLeavesNoAddress) {
  EXPECT_EQ(built_in_server_url(), "http://127.0.0.1:8787/api/");
  // A null pointer means that no override is set, which is also what getenv returns for a missing
  // variable.
  EXPECT_EQ(effective_server_url(nullptr), built_in_server_url());
  EXPECT_EQ(effective_server_url("http://127.0.0.1:9000/api/"), "http://127.0.0.1:9000/api/");
  // The returned empty string does not say why, so the reason is read from stderr; capturing has
  // to begin before the call that prints it.
  testing::internal::CaptureStderr();
  EXPECT_EQ(effective_server_url("http://games.example.org/api/"), "");
  std::string message = testing::internal::GetCapturedStderr();
  EXPECT_NE(message.find("http://games.example.org/api/"), std::string::npos) << message;
  EXPECT_NE(message.find("refused"), std::string::npos) << message;
}

}  // namespace
}  // namespace selvary::shell
