#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace selvary::server::testing {

using nlohmann::json;

// A temporary folder removed with everything in it at the end of the test.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The real server binary on an ephemeral loopback port.
class ServerProcess {
 public:
  enum class Paths { InFolder, Defaults };
  // The database and the outbox live in `folder` unless the server is left
  // to its default paths; `extra` are more flags; `launcher` is a command
  // the binary runs under. The server ends with the thread that made it.
  explicit ServerProcess(const std::filesystem::path& folder, std::vector<std::string> extra = {},
                         Paths paths = Paths::InFolder, int descriptorLimit = 0,
                         std::vector<std::string> launcher = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  const std::string& baseUrl() const { return baseUrl_; }
  unsigned short port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::filesystem::path outbox() const { return folder_ / "outbox"; }
  std::filesystem::path database() const { return folder_ / "server.db"; }

  // SIGTERM and the exit status (-1 when it has already ended); SIGKILL
  // with no chance to clean up.
  int stop();
  void kill();
  // The exit status of a server told to stop some other way.
  int waitForExit();

 private:
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  std::string baseUrl_;
  unsigned short port_ = 0;
};

// Runs the binary to its end and gives its exit status and output; one
// still running after 20 s is killed.
struct Finished {
  int status = -1;
  std::string stdoutText;
  std::string stderrText;
};
Finished runServerToEnd(const std::vector<std::string>& args, const std::vector<std::string>& launcher = {});

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  json data;  // the body as JSON, or an empty object
  std::string header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

// One keep-alive connection to the server, as the page's requests make them;
// from another loopback address (127.0.0.2, ..., or ::1 to a server
// listening there) when `source` is given.
class Client {
 public:
  explicit Client(unsigned short port, std::string source = "");
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  std::string token;  // sent as the bearer token when not empty

  Reply get(const std::string& path, const std::map<std::string, std::string>& headers = {});
  Reply post(const std::string& path, const json& body, const std::map<std::string, std::string>& headers = {});
  Reply send(const std::string& method, const std::string& path, const std::string& body,
             const std::map<std::string, std::string>& headers = {});

 private:
  struct Connection;
  unsigned short port_;
  std::string source_;
  Connection* connection_ = nullptr;
};

// What waits in the kernel for the loopback socket (IPv4) from `localPort`
// to `remotePort`: the bytes not yet read or, for a listening socket
// (remote port 0), the connections not yet accepted.
std::optional<unsigned long> receiveQueue(unsigned short localPort, unsigned short remotePort);

std::string readFile(const std::filesystem::path& path);  // empty when there is none
// The messages in an outbox, in no order.
std::vector<std::filesystem::path> mails(const std::filesystem::path& outbox);
// The confirmation link of a message: from `base` to the end of its line.
std::string linkIn(const std::string& message, const std::string& base);

// Writes raw bytes and gives everything the server answers until it closes
// the connection; throws, with what it answered by then, when the server
// keeps the connection open past `limit`.
std::string rawExchange(unsigned short port, const std::string& bytes,
                        std::chrono::seconds limit = std::chrono::seconds(30));

}  // namespace selvary::server::testing
