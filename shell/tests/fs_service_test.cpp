#include "fs_service.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "temp_home.hpp"

namespace selvary::shell {
namespace {

namespace fs = std::filesystem;

struct FileRules : ::testing::Test {
  testing::TempHome home;
  ResolvedGrant grant = build_resolved_grant();
  std::vector<const CommandScope*> scopes{&grant.command_scopes.at(2)};

  CheckedPath check(const std::string& text) { return check_file_path(text, scopes, home.str()); }
  std::string refusal(const std::string& text) {
    auto checked = check(text);
    return std::holds_alternative<PathRefusal>(checked) ? std::get<PathRefusal>(checked).text : "";
  }
  std::string resolved(const std::string& text) {
    auto checked = check(text);
    return std::holds_alternative<std::string>(checked) ? std::get<std::string>(checked) : "refused: " + refusal(text);
  }
  std::string real_home() { return fs::canonical(home.path()).string(); }
};

TEST_F(FileRules, PathsInsideTheHomeFolderPass) {
  fs::create_directories(home.path() / "Документы" / "игры");
  struct Case {
    std::string text;
    std::string expected_below_home;
  };
  for (const Case& c : std::initializer_list<Case>{
           {home.str() + "/.local/share/com.quintor.app/selvary-1.log", "/.local/share/com.quintor.app/selvary-1.log"},
           {home.str() + "/Документы/игры/лог.txt", "/Документы/игры/лог.txt"},
           {home.str() + "//Документы/./игры//x.log", "/Документы/игры/x.log"},
           {home.str() + "/a/", "/a"},
           {home.str(), ""},
           {"file://" + home.str() + "/%D0%B6.log", "/ж.log"},
           {"file://localhost" + home.str() + "/x.log", "/x.log"},
           {"FILE://" + home.str() + "/x.log", "/x.log"},
       })
    EXPECT_EQ(resolved(c.text), real_home() + c.expected_below_home) << c.text;
}

TEST_F(FileRules, RefusalsAndTheirTexts) {
  const std::string traversal = "cannot traverse directory, rewrite the path without the use of `../`";
  struct Case {
    std::string text;
    std::string expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {home.str() + "/../other/x.log", traversal},
           {home.str() + "/a/..", traversal},
           {"file://" + home.str() + "/../x", traversal},
           {"/etc/selvary.log", "forbidden path: /etc/selvary.log"},
           {"/", "forbidden path: /"},
           {home.str() + "-other/x", "forbidden path: " + home.str() + "-other/x"},
           {"relative/x.log", "forbidden path: relative/x.log"},
           {"file:///etc/passwd", "forbidden path: /etc/passwd"},
           {"file://example.org" + home.str() + "/x", "invalid file URL: file://example.org" + home.str() + "/x"},
           {"https://example.org/x", "invalid file URL: https://example.org/x"},
       })
    EXPECT_EQ(refusal(c.text), c.expected) << c.text;
}

TEST_F(FileRules, ALinkInsideTheHomeFolderCannotLeadOutside) {
  fs::path outside = home.path().parent_path() / "outside";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, home.path() / "door");
  fs::create_symlink(outside / "target.log", home.path() / "file-door.log");
  fs::create_symlink(home.path() / "missing", home.path() / "dangling");
  fs::create_directory_symlink(home.path() / "Документы", home.path() / "inside-door");
  fs::create_directories(home.path() / "Документы");

  for (const std::string name : {"door/x.log", "door/new/deeper/x.log", "door", "file-door.log", "dangling/x"})
    EXPECT_EQ(refusal(home.str() + "/" + name), "forbidden path: " + home.str() + "/" + name) << name;
  EXPECT_EQ(resolved(home.str() + "/inside-door/x.log"), real_home() + "/Документы/x.log");
}

TEST(WriteOptions, ReadFromTheHeader) {
  struct Case {
    std::optional<std::string> header;
    bool append, create, create_new;
  };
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

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(FileRules, WritingEmptiesAppendsAndCreatesAsAsked) {
  fs::path file = home.path() / "game.log";
  const std::string text = file.string();
  auto write = [&](const std::string& data, WriteOptions options) {
    return write_file(text, file.string(), Bytes(data.begin(), data.end()), options);
  };
  EXPECT_EQ(write("", {}), "");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(read(file), "");
  EXPECT_EQ(write("[12:00:00] первая\n", {.append = true}), "");
  EXPECT_EQ(write("[12:00:01] вторая\n", {.append = true}), "");
  EXPECT_EQ(read(file), "[12:00:00] первая\n[12:00:01] вторая\n");
  EXPECT_EQ(write("new", {}), "");
  EXPECT_EQ(read(file), "new");
  EXPECT_EQ(write("x", {.create_new = true}),
            "failed to open file at path: " + text + " with error: File exists (os error 17)");

  fs::path missing = home.path() / "missing.log";
  EXPECT_EQ(write_file(missing.string(), missing.string(), Bytes{'x'}, {.create = false}),
            "failed to open file at path: " + missing.string() + " with error: No such file or directory (os error 2)");
  EXPECT_EQ(write_file(missing.string(), missing.string(), Bytes{'y'}, {.append = true}), "");
  EXPECT_EQ(read(missing), "y");
}

TEST_F(FileRules, MakingDirectories) {
  fs::path chain = home.path() / "a" / "б" / "c";
  EXPECT_EQ(make_directory(chain.string(), chain.string(), true), "");
  EXPECT_TRUE(fs::is_directory(chain));
  EXPECT_EQ(make_directory(chain.string(), chain.string(), true), "");
  EXPECT_EQ(make_directory(chain.string(), chain.string(), false),
            "failed to create directory at path: " + chain.string() + " with error: File exists (os error 17)");
  fs::path orphan = home.path() / "x" / "y";
  EXPECT_EQ(make_directory(orphan.string(), orphan.string(), false),
            "failed to create directory at path: " + orphan.string() + " with error: No such file or directory (os error 2)");
  std::ofstream(home.path() / "plain").put('x');
  fs::path over_file = home.path() / "plain";
  EXPECT_NE(make_directory(over_file.string(), over_file.string(), true), "");
}

}  // namespace
}  // namespace selvary::shell
