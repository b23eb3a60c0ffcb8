#pragma once

#include <string>
#include <string_view>

namespace selvary::shell {

// Names the calling thread for fatal reports (and for the system, up to 15 bytes).
// The main thread is "main" without being named, so the process keeps its own name.
void name_current_thread(const std::string& name);
const std::string& current_thread_name();

// Writes "thread '<name>' failed: <message>" to standard error and ends the
// process at once, without clean-up.
[[noreturn]] void fail_fast(std::string_view message);

}  // namespace selvary::shell
