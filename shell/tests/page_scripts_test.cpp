/*
 * Pins the text built for a page: the content security policy, the style values read from its
 * markup, and the origin guard put around a script. Policy checks search for fragments, so
 * directives may come in any order, while the guard is compared as a whole string.
 */
#include "page_scripts.hpp"

#include <gtest/gtest.h>

namespace selvary::shell {
namespace {

TEST(PagePolicy, InlineStyleValuesAreTakenAsWritten) {
  // An empty style attribute still yields an entry and data-style does not count as style, so
  // three tags give two values.
  EXPECT_EQ(inline_style_values(R"(<b style="display: none">x</b><i class="a" style="">y</i><p data-style="no">)"),
            (std::vector<std::string>{"display: none", ""}));
  EXPECT_EQ(inline_style_values(R"(<b style="unterminated)"), std::vector<std::string>{});
  EXPECT_EQ(inline_style_values("<p>no styles</p>"), std::vector<std::string>{});
}

TEST(PagePolicy, ConnectionsGoOnlyToTheChannelAndTheGameServer) {
  std::string with_server = content_security_policy("http://127.0.0.1:8787", {"'sha256-AAAA'"});
  // The semicolon in the expected text closes the source list, so an extra source after the server
  // would fail the check.
  EXPECT_NE(with_server.find("connect-src 'self' selvary-ipc://localhost http://127.0.0.1:8787;"), std::string::npos);
  EXPECT_NE(with_server.find("style-src 'self' 'unsafe-hashes' 'sha256-AAAA';"), std::string::npos);
  // With no server and no hashes, both lists end right after their fixed sources, and
  // 'unsafe-hashes' is gone too.
  std::string without = content_security_policy("", {});
  EXPECT_NE(without.find("connect-src 'self' selvary-ipc://localhost;"), std::string::npos);
  EXPECT_NE(without.find("style-src 'self';"), std::string::npos);
  for (const char* directive : {"default-src 'none'", "script-src 'self' 'wasm-unsafe-eval';", "frame-src 'none'",
                                "object-src 'none'", "frame-ancestors 'none'"})
    EXPECT_NE(without.find(directive), std::string::npos) << directive;
}

// User-script page patterns cannot name a port; the guard compares the whole origin.
TEST(PageScripts, OwnPagesOnlyComparesTheWholeOriginPortIncluded) {
  std::string guarded = for_own_pages_only("run();\n", {"selvary://localhost", "http://localhost:1420"});
  EXPECT_EQ(guarded,
            "if ([\"selvary://localhost\",\"http://localhost:1420\"].includes(window.location.origin)) {\nrun();\n}\n");
}

}  // namespace
}  // namespace selvary::shell
