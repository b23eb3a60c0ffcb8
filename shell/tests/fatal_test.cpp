/*
 * Death tests run the failing code in a child process and match its stderr, since both failures
 * end the process.
 */
#include "fatal.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace selvary::shell {
namespace {

// Volatile, so that the store and the allocation feeding it are not optimised away.
void* volatile kept = nullptr;

TEST(FatalDeathTest, ReportsTheThreadAndMessageThenAborts) {
  EXPECT_DEATH(
      {
        name_current_thread("app-context");
        fail_fast("unable to create thread with 8MiB stack: Resource temporarily unavailable");
      },
      "thread 'app-context' failed: unable to create thread with 8MiB stack: Resource temporarily unavailable");
}

TEST(FatalDeathTest, MemoryExhaustionNamesTheRequestedSize) {
  EXPECT_DEATH({ kept = ::operator new(std::size_t{1} << 60); }, "memory allocation of 1152921504606846976 bytes failed");
}

}  // namespace
}  // namespace selvary::shell
