#pragma once

#include <optional>
#include <string>
#include <vector>

namespace selvary::server {

struct Options {
  std::string address = "127.0.0.1";
  unsigned short port = 8787;
  std::string database;  // defaults in the user's XDG data folder
  std::string outbox;
  std::vector<std::string> allowedOrigins{"selvary://localhost"};
  std::string mailCommand;
  std::string tlsCertificate;
  std::string tlsKey;
  std::string publicUrl;  // defaults to the listening base URL
  unsigned mailTimeoutSeconds = 30;
  // Per client address and hour.
  unsigned registrationsPerHour = 5;
  unsigned guestLoginsPerHour = 30;
  // Per client address and minute: logins, registrations and confirmations.
  unsigned passwordChecksPerMinute = 30;
  int connectionsPerAddress = 256;
};

// Parsed options, or the exit status when the program should end here
// (after --help, or after a usage error written to the error stream).
struct ParsedOptions {
  std::optional<Options> options;
  int exitStatus = 0;
};

ParsedOptions parseOptions(int argc, char** argv);

// "$XDG_DATA_HOME/selvary-server", else "$HOME/.local/share/selvary-server".
std::string defaultDataFolder();

}  // namespace selvary::server
