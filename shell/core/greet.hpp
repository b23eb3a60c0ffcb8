#pragma once

#include "invocation.hpp"

namespace selvary::shell {

// The closing sentence of the greeting.
inline constexpr const char kGreetingClose[] = "! You're greeted by native code!";

// The application command handler: answers `greet`, declines everything else.
bool dispatch_command(Invocation& invocation);
bool command_handler_shim(Invocation& invocation);

}  // namespace selvary::shell
