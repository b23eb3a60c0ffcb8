/*
 * Checks how a directory number and an application identifier become a path, using a temporary
 * HOME so that the real user's folders play no part. The table covers the defaults, then the test
 * changes the environment and the user-dirs file step by step. Each step relies on the state left
 * by the one before, so their order matters.
 */
#include "paths.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>

#include "temp_home.hpp"

namespace selvary::shell {
namespace {

TEST(BaseDirectories, FollowTheXdgFoldersAndTheIdentifier) {
  testing::TempHome home;
  const std::string h = home.str(), id = "com.quintor.app";
  struct Case {
    BaseDirectory directory;
    std::string expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {BaseDirectory::AppData, h + "/.local/share/com.quintor.app"},
           {BaseDirectory::AppLocalData, h + "/.local/share/com.quintor.app"},
           {BaseDirectory::AppConfig, h + "/.config/com.quintor.app"},
           {BaseDirectory::AppCache, h + "/.cache/com.quintor.app"},
           {BaseDirectory::AppLog, h + "/.local/share/com.quintor.app/logs"},
           {BaseDirectory::Data, h + "/.local/share"},
           {BaseDirectory::Home, h},
           {BaseDirectory::Desktop, h + "/Desktop"},
       })
    EXPECT_EQ(resolve_base_directory(static_cast<int>(c.directory), id), c.expected) << static_cast<int>(c.directory);

  // The trailing slash must not be doubled when the identifier is appended.
  setenv("XDG_DATA_HOME", (h + "/data/").c_str(), 1);
  EXPECT_EQ(resolve_base_directory(14, id), h + "/data/com.quintor.app");
  // The XDG specification requires absolute paths, so a relative value counts as unset and the
  // default under HOME returns.
  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  EXPECT_EQ(resolve_base_directory(14, id), h + "/.local/share/com.quintor.app");
  // TempHome's destructor restores HOME only, so this variable is cleared here.
  unsetenv("XDG_DATA_HOME");

  EXPECT_EQ(resolve_base_directory(14, "other.id"), h + "/.local/share/other.id");
  // Numbers are read whole: one that would wrap to a known number in 32 bits is none.
  for (std::int64_t number : std::initializer_list<std::int64_t>{0, 24, -1, (1LL << 32) + 14, -(1LL << 32) + 14, INT64_MIN, INT64_MAX})
    EXPECT_FALSE(resolve_base_directory(number, id)) << number;
  // Unlike Desktop, which resolved to a default above, Audio has no result while user-dirs.dirs is
  // absent.
  EXPECT_FALSE(resolve_base_directory(static_cast<int>(BaseDirectory::Audio), id));

  std::filesystem::create_directories(home.path() / ".config");
  // The same call now succeeds, which shows that the earlier failure is not cached, that $HOME is
  // expanded and that non-ASCII names survive.
  std::ofstream(home.path() / ".config/user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Музыка\"\n";
  EXPECT_EQ(resolve_base_directory(static_cast<int>(BaseDirectory::Audio), id), h + "/Музыка");
}

}  // namespace
}  // namespace selvary::shell
