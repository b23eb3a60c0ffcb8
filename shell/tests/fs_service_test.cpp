/*
 * Exercises the file service against real files in a temporary home. check_file_path turns text,
 * either a plain path or a file URL, into a ScopedPath, which is a root folder plus the names
 * below it, or into a refusal; write_file and make_directory then act on a ScopedPath. The disk
 * tests build that value themselves, so they show what the two operations enforce on their own,
 * whatever the path check would have said. Both operations return an empty string on success and
 * an error text on failure.
 */
#include "fs_service.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>

#include "temp_home.hpp"

namespace selvary::shell {
namespace {

namespace fs = std::filesystem;

// Members are initialised in the order they are declared: scopes points into grant, and data is
// built from home, so neither pair may be swapped.
struct FileRules : ::testing::Test {
  testing::TempHome home;
  ResolvedGrant grant = build_resolved_grant();
  // The scope is looked up by a fixed key, and at() throws if it is missing, so a change in the
  // grant's numbering fails in the fixture itself.
  std::vector<const CommandScope*> scopes{&grant.command_scopes.at(2)};
  fs::path data = home.path() / ".local/share/com.quintor.app";

  CheckedPath check(const std::string& text, const std::string& app_data) {
    return check_file_path(text, scopes, app_data);
  }
  CheckedPath check(const std::string& text) { return check(text, data.string()); }
  // Returns an empty string for an accepted path, so a path that should have been refused shows up
  // as a mismatch with the expected text.
  std::string refusal(const std::string& text) {
    auto checked = check(text);
    return std::holds_alternative<PathRefusal>(checked) ? std::get<PathRefusal>(checked).text : "";
  }
  // The checked path as "root | a | b", or the refusal.
  std::string scoped(const std::string& text, const std::string& app_data) {
    auto checked = check(text, app_data);
    if (auto* refused = std::get_if<PathRefusal>(&checked)) return "refused: " + refused->text;
    const auto& path = std::get<ScopedPath>(checked);
    std::string shown = path.root;
    for (const auto& name : path.below) shown += " | " + name;
    return shown;
  }
  std::string scoped(const std::string& text) { return scoped(text, data.string()); }
  // Bypasses the path check and names the target directly, which lets a test aim the file
  // operations at links, pipes and folders.
  ScopedPath in_data(std::initializer_list<std::string> below) { return {data.string(), below}; }
};

TEST_F(FileRules, PathsInsideTheDataFolderPassAsWritten) {
  const std::string d = data.string();
  struct Case {
    std::string text;
    std::string expected;
  };
  // Empty names and "." drop out, so "//игры/./x.log" leaves "игры | x.log", and the folder itself
  // leaves no names at all. A file URL may have an empty host or localhost, its scheme may be in
  // either case, and it is percent-decoded: %D0%B6 is the two UTF-8 bytes of "ж".
  for (const Case& c : std::initializer_list<Case>{
           {d + "/selvary-1.log", d + " | selvary-1.log"},
           {d + "/игры/лог.txt", d + " | игры | лог.txt"},
           {d + "//игры/./x.log", d + " | игры | x.log"},
           {d + "/a/", d + " | a"},
           {d, d},
           {d + "/", d},
           {"file://" + d + "/%D0%B6.log", d + " | ж.log"},
           {"file://localhost" + d + "/x.log", d + " | x.log"},
           {"FILE://" + d + "/x.log", d + " | x.log"},
       })
    EXPECT_EQ(scoped(c.text), c.expected) << c.text;
}

TEST_F(FileRules, RefusalsAndTheirTexts) {
  const std::string traversal = "cannot traverse directory, rewrite the path without the use of `../`";
  const std::string d = data.string(), h = home.str();
  // The NUL is added with push_back because a literal appended as a C string would end at it. Code
  // that treated the whole text as a C string would see just the part up to "x.log".
  std::string with_nul = d + "/x.log";
  with_nul.push_back('\0');
  with_nul.append(".bashrc");
  struct Case {
    std::string text;
    std::string expected;
  };
  // ".." is refused even where the result would stay inside, as in "/a/..". The folder has to
  // match as whole names, so "-other/x" and ".log" glued to its name lie outside although the text
  // begins the same. A %00 is caught after decoding and gives the same text as a raw NUL.
  for (const Case& c : std::initializer_list<Case>{
           {d + "/../x.log", traversal},
           {d + "/a/..", traversal},
           {"file://" + d + "/../x", traversal},
           // The rest of the home folder is no longer the page's to write.
           {h + "/.bashrc", "forbidden path: " + h + "/.bashrc"},
           {h + "/.config/autostart/x.desktop", "forbidden path: " + h + "/.config/autostart/x.desktop"},
           {h + "/.ssh/authorized_keys", "forbidden path: " + h + "/.ssh/authorized_keys"},
           {h + "/.local/share", "forbidden path: " + h + "/.local/share"},
           {d + "-other/x", "forbidden path: " + d + "-other/x"},
           {d + ".log", "forbidden path: " + d + ".log"},
           {"/etc/selvary.log", "forbidden path: /etc/selvary.log"},
           {"/", "forbidden path: /"},
           {"relative/x.log", "forbidden path: relative/x.log"},
           {"file:///etc/passwd", "forbidden path: /etc/passwd"},
           {"file://example.org" + d + "/x", "invalid file URL: file://example.org" + d + "/x"},
           {"https://example.org/x", "invalid file URL: https://example.org/x"},
           {with_nul, "path contains a NUL character"},
           {"file://" + d + "/x.log%00", "path contains a NUL character"},
       })
    EXPECT_EQ(refusal(c.text), c.expected) << c.text;
}

TEST_F(FileRules, TheFolderNameIsTakenAsItStandsWildcardsAndAll) {
  struct Case {
    std::string app_data;
    std::string text;
    std::string expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"/h/u*/d", "/h/u*/d/x.log", "/h/u*/d | x.log"},
           {"/h/u*/d", "/h/uvw/d/x.log", "refused: forbidden path: /h/uvw/d/x.log"},
           {"/h/u?/d", "/h/ux/d/x.log", "refused: forbidden path: /h/ux/d/x.log"},
           {"/h/**/d", "/h/a/b/d/x.log", "refused: forbidden path: /h/a/b/d/x.log"},
           // A name that is no valid pattern when read as one refuses nothing of its own.
           {"/h/u***/d", "/h/u***/d/x.log", "/h/u***/d | x.log"},
           {"/h/u\\/d", "/h/u\\/d/x.log", "/h/u\\/d | x.log"},
           {"/h/u\\*/d", "/h/u\\x/d/x.log", "refused: forbidden path: /h/u\\x/d/x.log"},
           {"/h//u/./d/", "/h/u/d/x.log", "/h/u/d | x.log"},
           {"/h//u/./d/", "/h//u/d//x.log", "/h/u/d | x.log"},
           {"", "/x.log", "refused: forbidden path: /x.log"},
           {"relative", "relative/x.log", "refused: forbidden path: relative/x.log"},
       })
    EXPECT_EQ(scoped(c.text, c.app_data), c.expected) << c.app_data << " " << c.text;
}

TEST(WriteOptions, ReadFromTheHeader) {
  struct Case {
    std::optional<std::string> header;
    bool append, create, create_new;
  };
  // A header that is missing, is not JSON or is not an object leaves the defaults, and so does a
  // field of the wrong type, such as "yes" for append. In the last row the bytes of "ж" are not
  // ASCII, and the whole header is ignored, including its valid append.
  for (const Case& c : std::initializer_list<Case>{
           {std::nullopt, false, true, false},
           {"undefined", false, true, false},
           {R"({"append":true})", true, true, false},
           {R"({"append":false,"create":false})", false, false, false},
           {R"({"createNew":true})", false, true, true},
           {R"({})", false, true, false},
           {R"([true])", false, true, false},
           {R"({"append":"yes"})", false, true, false},
           {"{\"append\":true,\"x\":\"\xD0\xB6\"}", false, true, false},
       }) {
    WriteOptions o = parse_write_options(c.header ? &*c.header : nullptr);
    EXPECT_EQ(o.append, c.append) << c.header.value_or("(none)");
    EXPECT_EQ(o.create, c.create) << c.header.value_or("(none)");
    EXPECT_EQ(o.create_new, c.create_new) << c.header.value_or("(none)");
  }
}

// A file that cannot be opened reads as an empty string, so a test expecting empty contents has to
// check separately that the file exists.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST_F(FileRules, WritingEmptiesAppendsAndCreatesAsAsked) {
  fs::create_directories(data);
  fs::path file = data / "game.log";
  const std::string text = file.string();
  // The text is what error messages quote, while the ScopedPath decides which file is opened.
  auto write = [&](const std::string& content, WriteOptions options) {
    return write_file(text, in_data({"game.log"}), bytes_of(content), options);
  };
  EXPECT_EQ(write("", {}), "");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(read(file), "");
  EXPECT_EQ(write("[12:00:00] первая\n", {.append = true}), "");
  EXPECT_EQ(write("[12:00:01] вторая\n", {.append = true}), "");
  EXPECT_EQ(read(file), "[12:00:00] первая\n[12:00:01] вторая\n");
  // Owner-only access is narrower than the usual default, so a rewrite that put a fresh file in
  // place without copying the mode would be noticed below.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(write("new", {}), "");
  EXPECT_EQ(read(file), "new");
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write) << "a rewrite keeps the mode";
  EXPECT_EQ(write("x", {.create_new = true}),
            "failed to open file at path: " + text + " with error: File exists (os error 17)");

  const std::string missing = (data / "missing.log").string();
  EXPECT_EQ(write_file(missing, in_data({"missing.log"}), Bytes{'x'}, {.create = false}),
            "failed to open file at path: " + missing + " with error: No such file or directory (os error 2)");
  // Append does not require the file to exist: create is on by default, so the file is made.
  EXPECT_EQ(write_file(missing, in_data({"missing.log"}), Bytes{'y'}, {.append = true}), "");
  EXPECT_EQ(read(missing), "y");
  // Here "missing" is a parent folder that does not exist, and write_file does not create parents.
  EXPECT_EQ(write_file(missing, in_data({"missing", "x.log"}), Bytes{'y'}, {}),
            "failed to open file at path: " + missing + " with error: No such file or directory (os error 2)");

  // Listing the whole folder catches a leftover under whatever name; the order of a directory
  // listing is unspecified, hence the sort.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(data)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"game.log", "missing.log"})) << "no temporary file is left";
}

// Links anywhere on the way are refused, whether they lead out of the folder
// or not, and whatever the write asks for; the file they lead to is unchanged.
TEST_F(FileRules, NoWriteOrFolderGoesThroughALink) {
  fs::path outside = home.path() / "outside";
  fs::create_directories(outside);
  fs::create_directories(data / "inside");
  std::ofstream(outside / "target.log") << "outside\n";
  std::ofstream(data / "inside" / "own.log") << "own\n";
  fs::create_directory_symlink(outside, data / "door");
  fs::create_symlink(outside / "target.log", data / "file-door.log");
  // The target does not exist, so an open that followed this link with create set would make
  // new.log outside the folder; the checks at the end look for it.
  fs::create_symlink(outside / "new.log", data / "dangling.log");
  fs::create_directory_symlink(data / "inside", data / "inside-door");
  fs::create_symlink(data / "inside" / "own.log", data / "inside-file-door.log");

  // The link stands in the middle of the path in some rows and at its end in others, since
  // checking the last name alone would miss the first kind.
  for (std::initializer_list<std::string> below : {std::initializer_list<std::string>{"door", "target.log"},
                                                   {"door", "x.log"},
                                                   {"file-door.log"},
                                                   {"dangling.log"},
                                                   {"inside-door", "own.log"},
                                                   {"inside-file-door.log"}}) {
    std::string shown;
    for (const auto& name : below) shown += "/" + name;
    // Rewriting, appending and exclusive creation may open the file in different ways, so each
    // link is tried with all of these options.
    for (WriteOptions options : {WriteOptions{}, WriteOptions{.append = true}, WriteOptions{.create_new = true},
                                 WriteOptions{.append = true, .create = false}}) {
      std::string failure = write_file(shown, in_data(below), bytes_of("planted\n"), options);
      EXPECT_TRUE(failure.starts_with("failed to open file at path: " + shown + " with error: ")) << shown << failure;
    }
    EXPECT_NE(make_directory(shown, in_data(below), true), "") << shown;
    EXPECT_NE(make_directory(shown, in_data(below), false), "") << shown;
  }
  // Recursive creation has to stop at the link instead of making "new" and "deeper" in the folder
  // behind it.
  EXPECT_NE(make_directory("door/new/deeper", in_data({"door", "new", "deeper"}), true), "");
  EXPECT_EQ(read(outside / "target.log"), "outside\n");
  EXPECT_EQ(read(data / "inside" / "own.log"), "own\n");
  EXPECT_FALSE(fs::exists(outside / "new.log"));
  EXPECT_FALSE(fs::exists(outside / "x.log"));
  EXPECT_FALSE(fs::exists(outside / "new"));
  EXPECT_TRUE(fs::is_symlink(data / "file-door.log")) << "a rewrite does not replace the link either";
}

// A pipe or a folder where a file is expected is refused at once: nothing
// waits for a reader, nothing is replaced.
TEST_F(FileRules, OnlyRegularFilesAreWritten) {
  fs::create_directories(data / "folder");
  // Without the pipe, the first write below would simply create a regular file, so a failure here
  // ends the test.
  ASSERT_EQ(::mkfifo((data / "pipe").c_str(), 0666), 0);
  for (WriteOptions options : {WriteOptions{}, WriteOptions{.append = true}, WriteOptions{.create = false}}) {
    EXPECT_NE(write_file("pipe", in_data({"pipe"}), bytes_of("x"), options), "");
    EXPECT_NE(write_file("folder", in_data({"folder"}), bytes_of("x"), options), "");
  }
  EXPECT_EQ(write_file("pipe", in_data({"pipe"}), bytes_of("x"), {}),
            "failed to open file at path: pipe with error: not a regular file");
  // With a reader waiting the pipe opens at once; it is still refused and gets nothing.
  int reader = ::open((data / "pipe").c_str(), O_RDONLY | O_NONBLOCK);
  // O_NONBLOCK lets the read end open without a writer and keeps the read below from waiting for
  // data.
  ASSERT_GE(reader, 0);
  EXPECT_EQ(write_file("pipe", in_data({"pipe"}), bytes_of("x"), {.append = true}),
            "failed to open file at path: pipe with error: not a regular file");
  char got = 0;
  // 0 is end of file and -1 an error; 1 would mean that a byte of the refused write had reached
  // the pipe.
  EXPECT_LE(::read(reader, &got, 1), 0);
  ::close(reader);
  EXPECT_NE(make_directory("pipe", in_data({"pipe", "x"}), true), "");
  EXPECT_TRUE(fs::is_fifo(data / "pipe"));
  EXPECT_TRUE(fs::is_directory(data / "folder"));
}

// A file-size limit makes writes fail part way, as a full disk does.
struct FailingWrites : FileRules {
  rlimit saved{};
  FailingWrites() {
    // Exceeding the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write fails with EFBIG instead, the "File too large" expected below.
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved);
  }
  // The limit applies to the whole process, so it is put back before later tests write files.
  ~FailingWrites() override { setrlimit(RLIMIT_FSIZE, &saved); }
  void limit_file_size(rlim_t bytes) {
    // Just the soft limit is lowered. An unprivileged process could not raise the hard limit
    // again, and the destructor's restore would fail.
    rlimit limit{bytes, saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
};

TEST_F(FailingWrites, KeepTheOldContents) {
  fs::create_directories(data);
  const std::string old = "[10:00:00] Новая игра\n[10:00:01] ход\n";
  // The temporary stream closes at the end of this statement, so the old text is in the file
  // before the limit drops.
  std::ofstream(data / "game.log") << old;
  // The old text is 49 bytes in UTF-8, which makes the limit 57. A rewrite of 200 bytes exceeds
  // it, and an append of 200 can place 8 bytes before failing, which is the part that has to be
  // cut off again.
  limit_file_size(old.size() + 8);
  const std::string longer(200, 'x');

  std::string failure = write_file("game.log", in_data({"game.log"}), bytes_of(longer), {});
  EXPECT_TRUE(failure.starts_with("failed to write bytes to file at path: game.log with error: File too large")) << failure;
  EXPECT_EQ(read(data / "game.log"), old);
  failure = write_file("game.log", in_data({"game.log"}), bytes_of(longer), {.append = true});
  EXPECT_TRUE(failure.starts_with("failed to write bytes to file at path: game.log with error: ")) << failure;
  EXPECT_EQ(read(data / "game.log"), old) << "the part that fitted is cut off again";
  EXPECT_NE(write_file("new.log", in_data({"new.log"}), bytes_of(longer), {.create_new = true}), "");
  EXPECT_FALSE(fs::exists(data / "new.log")) << "a file made for the failed write is removed";
  EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 1) << "no temporary file is left";

  // Three more bytes fit, since 49 + 3 is below 57, and the limit is still in force. Had the 8
  // bytes of the failed append stayed, this write would fail as well.
  EXPECT_EQ(write_file("game.log", in_data({"game.log"}), bytes_of("ok\n"), {.append = true}), "");
  EXPECT_EQ(read(data / "game.log"), old + "ok\n");
}

TEST_F(FileRules, MakingDirectories) {
  auto make = [&](std::initializer_list<std::string> below, bool recursive) {
    return make_directory("dir", in_data(below), recursive);
  };
  // An empty list of names stands for the data folder itself.
  EXPECT_EQ(make({}, true), "") << "the data folder and its missing parents";
  EXPECT_TRUE(fs::is_directory(data));
  // Recursive creation accepts a folder that is already there; the same call without it reports an
  // error.
  EXPECT_EQ(make({}, true), "");
  EXPECT_EQ(make({}, false), "failed to create directory at path: dir with error: File exists (os error 17)");
  EXPECT_EQ(make({"a", "б", "c"}, true), "");
  EXPECT_TRUE(fs::is_directory(data / "a" / "б" / "c"));
  EXPECT_EQ(make({"a", "б", "c"}, true), "");
  EXPECT_EQ(make({"a", "б", "c"}, false), "failed to create directory at path: dir with error: File exists (os error 17)");
  EXPECT_EQ(make({"x", "y"}, false),
            "failed to create directory at path: dir with error: No such file or directory (os error 2)");
  // Succeeds because the failed call before it did not leave a half-made "x" behind.
  EXPECT_EQ(make({"x"}, false), "");
  std::ofstream(data / "plain").put('x');
  // Recursive mode tolerates an existing folder but not an existing file, whether the file is the
  // last name or stands where a parent is needed.
  EXPECT_NE(make({"plain"}, true), "");
  EXPECT_NE(make({"plain", "x"}, true), "");
}

// The refusal of links applies to the names below the root; the root itself is followed, so a data
// folder that is linked to another place keeps working.
TEST_F(FileRules, TheDataFolderItselfMayBeALink) {
  fs::path elsewhere = home.path() / "elsewhere";
  fs::create_directories(elsewhere);
  // The link needs its parent folders to exist, while the data folder itself must not exist yet.
  fs::create_directories(data.parent_path());
  fs::create_directory_symlink(elsewhere, data);
  EXPECT_EQ(make_directory("dir", in_data({"logs"}), true), "");
  EXPECT_EQ(write_file("x", in_data({"logs", "x.log"}), bytes_of("x"), {}), "");
  // Reading through the real folder shows that the write followed the root link instead of
  // replacing it.
  EXPECT_EQ(read(elsewhere / "logs" / "x.log"), "x");
}

}  // namespace
}  // namespace selvary::shell
