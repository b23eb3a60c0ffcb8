/*
 * Ends the process with a short report on stderr when it cannot go on. fail_fast puts the calling
 * thread's name in front of its message, and the global operator new, replaced here for the whole
 * program, aborts when malloc fails.
 */
#include "fatal.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

namespace selvary::shell {

namespace {
thread_local std::string thread_name = "main";

void write_stderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    // A short write goes round again; an error just ends the report.
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}
}  // namespace

void name_current_thread(const std::string& name) {
  thread_name = name;
  // Linux allows 15 bytes plus the terminator; thread_name keeps the full name.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

const std::string& current_thread_name() { return thread_name; }

void fail_fast(std::string_view message) {
  std::string report = "thread '" + thread_name + "' failed: ";
  report.append(message);
  report.push_back('\n');
  write_stderr(report);
  std::abort();
}

}  // namespace selvary::shell

// Memory exhaustion is fatal anywhere; the report must not allocate.
void* operator new(std::size_t size) {
  // malloc(0) may return null, which would look like exhaustion.
  if (size == 0) size = 1;
  if (void* p = std::malloc(size)) return p;
  char text[96];
  int n = std::snprintf(text, sizeof text, "memory allocation of %zu bytes failed\n", size);
  if (n > 0) {
    ssize_t ignored = ::write(STDERR_FILENO, text, static_cast<std::size_t>(n));
    (void)ignored;
  }
  std::abort();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
