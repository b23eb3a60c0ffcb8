/*
 * Checks which commands the built-in grant lets through, and the patterns and URL rules that
 * narrow them. The command tests share one resolved grant and pass it to check_command, which
 * yields either the matching grant entries or a refusal with its text. Entries then lead through
 * scopes_for to the service's scopes, and url_in_scope judges an address against those. The glob
 * tests need no grant and compile their patterns directly.
 */
#include "acl.hpp"

#include <gtest/gtest.h>

namespace selvary::shell {
namespace {

// Built on first use and kept for the whole run, so pointers into it stay valid in every test.
const ResolvedGrant& grant() {
  static const ResolvedGrant g = build_resolved_grant();
  return g;
}

// Call this only after checking that the result holds entries: std::get throws on a refusal, and
// front needs a non-empty list. Only the first entry's scope is reported.
std::optional<int> granted_scope(const CommandCheckResult& result) {
  const auto& entries = std::get<std::vector<const GrantEntry*>>(result);
  return entries.front()->scope_number;
}

TEST(CommandCheck, GrantedCommandsOfTheMainWindowAndTheirScopes) {
  struct Case {
    const char* command;
    std::optional<int> scope;
  };
  // A row with nullopt demands an entry without a scope number, not merely a granted command. The
  // three fs writing commands at the end share scope 3, while write_text_file has its own.
  for (const Case& c : std::initializer_list<Case>{
           {"plugin:path|resolve_directory", std::nullopt},
           {"plugin:app|name", std::nullopt},
           {"plugin:app|version", std::nullopt},
           {"plugin:app|identifier", std::nullopt},
           {"plugin:window|title", std::nullopt},
           {"plugin:opener|open_url", std::nullopt},
           {"plugin:credentials|read", std::nullopt},
           {"plugin:credentials|write", std::nullopt},
           {"plugin:credentials|delete", std::nullopt},
           {"plugin:fs|mkdir", 1},
           {"plugin:fs|write_text_file", 2},
           {"plugin:fs|open", 3},
           {"plugin:fs|write", 3},
           {"plugin:fs|write_file", 3},
       }) {
    auto result = check_command(grant(), {c.command, "main", "main", OriginKind::Local});
    // The ASSERT must come first, because granted_scope would throw on a refusal and hide which
    // command failed.
    ASSERT_TRUE(std::holds_alternative<std::vector<const GrantEntry*>>(result)) << c.command;
    EXPECT_EQ(granted_scope(result), c.scope) << c.command;
  }
}

TEST(CommandCheck, RefusesEverythingElseWithTheAclText) {
  for (const char* command : {"plugin:fs|read_text_file", "plugin:fs|exists", "plugin:fs|remove",
                              "plugin:fs|rename", "plugin:fs|read_dir", "plugin:window|set_title",
                              "plugin:window|close", "plugin:window|set_size", "plugin:opener|open_path",
                              "plugin:opener|reveal_item_in_dir",
                              "plugin:shell|execute", "plugin:fs|mkdir "}) {
    // The last name is mkdir with a trailing space: names match exactly, and the refusal repeats
    // the name with its space.
    auto result = check_command(grant(), {command, "main", "main", OriginKind::Local});
    ASSERT_TRUE(std::holds_alternative<CommandRefusal>(result)) << command;
    EXPECT_EQ(std::get<CommandRefusal>(result).text, std::string("Command ") + command + " not allowed by ACL");
  }
}

TEST(CommandCheck, AnotherWindowOrARemotePageGetsNothing) {
  // The first request differs from a granted one only in its two window labels, the second only in
  // its origin, so either difference alone must be enough to refuse.
  EXPECT_TRUE(std::holds_alternative<CommandRefusal>(
      check_command(grant(), {"plugin:fs|mkdir", "other", "other", OriginKind::Local})));
  EXPECT_TRUE(std::holds_alternative<CommandRefusal>(
      check_command(grant(), {"plugin:fs|mkdir", "main", "main", OriginKind::Remote})));
}

TEST(CommandCheck, FileCommandsCarryTheDataFolderScopeAndTheOpenerItsUrls) {
  auto entries = std::get<std::vector<const GrantEntry*>>(
      check_command(grant(), {"plugin:fs|write_text_file", "main", "main", OriginKind::Local}));
  auto scopes = scopes_for(grant(), entries, "fs");
  ASSERT_EQ(scopes.size(), 1u);
  // The allowed path still contains $APPDATA here; the resolved grant keeps the variable rather
  // than a real folder.
  EXPECT_EQ(scopes[0]->allow, (std::vector<nlohmann::json>{{{"path", "$APPDATA/**"}}}));
  EXPECT_TRUE(scopes[0]->deny.empty());

  auto opener = std::get<std::vector<const GrantEntry*>>(
      check_command(grant(), {"plugin:opener|open_url", "main", "main", OriginKind::Local}));
  EXPECT_EQ(scopes_for(grant(), opener, "opener").size(), 1u);
}

TEST(OpenerScope, AllowsWebMailAndPhoneAddressesOnly) {
  auto scopes = std::vector<const CommandScope*>{&grant().service_scopes.at("opener")};
  struct Case {
    const char* url;
    bool allowed;
  };
  // The last row has an allowed scheme but lacks the two slashes, so a rule that looked at
  // "https:" alone would fail it.
  for (const Case& c : std::initializer_list<Case>{
           {"mailto:player@example.org", true},
           {"tel:+70000000000", true},
           {"http://example.org/a/b?c=d", true},
           {"https://example.org/", true},
           {"file:///etc/passwd", false},
           {"javascript:alert(1)", false},
           {"ftp://example.org/", false},
           {"selvary://localhost/index.html", false},
           {"https:example.org", false},
       })
    EXPECT_EQ(url_in_scope(scopes, c.url), c.allowed) << c.url;
}

TEST(GlobPattern, FolderLevelsAndCharacterRuns) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"/home/u/**", "/home/u", true},
           {"/home/u/**", "/home/u/a/b/c.log", true},
           {"/home/u/**", "/home/user/a", false},
           {"/home/u/**", "/home", false},
           {"/home/*/x", "/home/u/x", true},
           {"/home/*/x", "/home/u/v/x", false},
           {"main", "main", true},
           {"main", "main2", false},
           {"ma?n", "main", true},
       })
    EXPECT_EQ(GlobPattern::compile(c.pattern).matches(c.path), c.matches) << c.pattern << " " << c.path;
  EXPECT_THROW(GlobPattern::compile("a/***"), std::invalid_argument);
}

TEST(GlobPattern, EscapedCharactersArePlain) {
  struct Case {
    std::string pattern;
    const char* path;
    bool matches;
  };
  // Escaped text must match only itself, so an escaped u* accepts a folder really named "u*" and
  // rejects uv. In the last two rows the pattern is /home/\**, a literal star followed by a
  // wildcard: *x matches, and x alone does not.
  for (const Case& c : std::initializer_list<Case>{
           {escape_glob("/home/u*") + "/**", "/home/u*/a", true},
           {escape_glob("/home/u*") + "/**", "/home/u*", true},
           {escape_glob("/home/u*") + "/**", "/home/uv/a", false},
           {escape_glob("/home/u?") + "/**", "/home/ux", false},
           {escape_glob("/home/**") + "/x", "/home/a/b/x", false},
           {escape_glob("/home/**") + "/x", "/home/**/x", true},
           {escape_glob("/home/a\\b") + "/**", "/home/a\\b/c", true},
           {escape_glob("/home/a\\b") + "/**", "/home/ab/c", false},
           {"/home/\\**", "/home/*x", true},
           {"/home/\\**", "/home/x", false},
       })
    EXPECT_EQ(GlobPattern::compile(c.pattern).matches(c.path), c.matches) << c.pattern << " " << c.path;
  // Only unescaped stars count towards the forbidden run of three. The three escaped stars
  // compile, while the next pattern has one escaped star followed by three live ones and throws.
  EXPECT_NO_THROW(GlobPattern::compile(escape_glob("/home/u***") + "/**"));
  EXPECT_THROW(GlobPattern::compile("/home/\\****"), std::invalid_argument);
}

TEST(GlobPattern, TheFixedFolderStopsAtTheFirstWildcard) {
  struct Case {
    std::string pattern;
    std::string folder;
  };
  // Without a wildcard the last component counts as a file name and is dropped, so /home/u/x.log
  // gives /home/u and main, having no slash, gives an empty folder. Escapes are removed from the
  // result, which is therefore a real path and not a pattern.
  for (const Case& c : std::initializer_list<Case>{
           {"/home/u/**", "/home/u"},
           {"/home/*/x", "/home"},
           {"/home/u/x.log", "/home/u"},
           {"/**", "/"},
           {escape_glob("/home/u*?\\") + "/**", "/home/u*?\\"},
           {"main", ""},
       })
    EXPECT_EQ(GlobPattern::compile(c.pattern).fixed_folder(), c.folder) << c.pattern;
}

}  // namespace
}  // namespace selvary::shell
