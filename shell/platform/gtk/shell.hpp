#pragma once

#include <string>

#include "config.hpp"
#include "registry.hpp"
#include "channel.hpp"

namespace selvary::shell {

// What the entry assembles before the shell runs.
struct Application {
  std::string key;
  std::string init_script;
  std::string server_url;  // the game server's address, "" when refused
  ServiceRegistry services;
  AppCommandHandler command_handler;  // the default handles nothing
  bool automation = false;            // lets the WebDriver drive the window
};

// Runs a job on the main thread's event loop; callable from any thread.
void post_to_main(std::function<void()> job);

// Creates the window from the context, serves the page and runs the event loop.
// Ends the process with status 0 when the window closes; returns the error
// only when the application cannot be built or started.
std::string run_shell(Application& application, const ApplicationContext& context);

}  // namespace selvary::shell
