#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "mail.hpp"

namespace selvary::server {
namespace {

// Writes `text` to a file of /proc/self; false when it cannot.
bool writeProcFile(const char* name, const std::string& text) {
  std::ofstream out(std::string("/proc/self/") + name);
  out << text;
  out.close();
  return out.good();
}

// A message larger than the space left on its disk: in a child process with
// a mount namespace of its own, the outbox is a 4 KiB tmpfs.
TEST(Outbox, AMessageThatDoesNotFitIsAnErrorAndLeavesNoFile) {
  std::random_device device;
  const auto outbox = std::filesystem::temp_directory_path() / ("selvary-outbox-test-" + std::to_string(device()));
  std::filesystem::create_directories(outbox);
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit statuses: 0 as expected, 1 a file was left, 2 the write was not refused, 77 no namespaces here.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(77);
    if (!writeProcFile("setgroups", "deny") || !writeProcFile("uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeProcFile("gid_map", "0 " + std::to_string(gid) + " 1")) {
      ::_exit(77);
    }
    if (::mount("none", outbox.c_str(), "tmpfs", 0, "size=4k") != 0) ::_exit(77);
    Mailer mailer(outbox, "", std::chrono::seconds(1), [] { return Millis(0); }, 1000);
    bool refused = false;
    try {
      mailer.store(std::string(3 * 4096, 'x'), 0);
    } catch (const std::runtime_error&) {
      refused = true;
    }
    const bool empty = std::filesystem::is_empty(outbox);
    // What fits is kept as a whole message.
    const bool small = std::filesystem::exists(mailer.store("To: <a@b>\r\n\r\nshort\r\n", 0));
    ::_exit(!refused ? 2 : !empty || !small ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  std::filesystem::remove_all(outbox);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no user and mount namespaces on this machine";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a file was left, 2: the write was not refused";
}

}  // namespace
}  // namespace selvary::server
