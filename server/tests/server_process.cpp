/*
 * Starts the real server binary as a child process, talks to it over loopback HTTP and reads what
 * it leaves behind. Both ways of running it share one fork-and-exec helper and one wait helper:
 * ServerProcess keeps the child running and learns its port from the first line it prints, while
 * runServerToEnd collects both output streams until they end. A Client takes that port and keeps
 * one connection, opened by the first request and replaced once the server closes it. In
 * ServerProcess a pid of -1 means that there is no child left to signal or wait for.
 */
#include "server_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>

namespace selvary::server::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

TempFolder::TempFolder() {
  std::random_device device;
  // The random suffix keeps test binaries that run at the same time out of each other's folders.
  path_ = std::filesystem::temp_directory_path() / ("selvary-server-test-" + std::to_string(device()));
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  // The overload with an error code does not throw for a file that cannot be removed; an exception
  // leaving a destructor would end the test binary.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

namespace {

// The server dies with the thread that started it, even when the test
// binary is killed or aborts where no destructor runs. `launcher` goes in
// front of the binary (a full path), e.g. a tool that drops privileges.
pid_t spawnServer(const std::vector<std::string>& args, int stdoutFd, int stderrFd, int descriptorLimit = 0,
                  const std::vector<std::string>& launcher = {}) {
  std::vector<std::string> all = launcher;
  all.push_back(SELVARY_SERVER_BIN);
  all.insert(all.end(), args.begin(), args.end());
  // The pointers lead into the strings of `all`, which must not change from here to the exec. All
  // of this is built before the fork, because the child of a threaded process must not allocate
  // memory.
  std::vector<char*> argv;
  for (auto& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Taken before the fork for the child to compare with: if the parent dies before prctl takes
  // effect, no death signal would ever come, but getppid already gives another pid.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("cannot start the server binary");
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    // 0 keeps the inherited limit. Soft and hard limit are set alike, so an unprivileged server
    // cannot raise its own again; a launcher passes the limit on to the binary.
    if (descriptorLimit > 0) {
      const rlimit limit{static_cast<rlim_t>(descriptorLimit), static_cast<rlim_t>(descriptorLimit)};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(127);
    }
    ::dup2(stdoutFd, STDOUT_FILENO);
    // The copies made by dup2 stay open across exec, while the pipe's own descriptors, opened with
    // O_CLOEXEC, close there. With -1 the server writes to the test's stderr.
    if (stderrFd >= 0) ::dup2(stderrFd, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // A failed exec does not show here: the child ends with status 127, and the reader of its pipe
  // sees the end of the stream.
  return pid;
}

// Gives what has arrived, perhaps nothing or a line without its newline, when the time is up, the
// stream ends or a call fails. The caller has to check the text.
std::string readLine(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (line.empty() || line.back() != '\n') {
    // Counted anew for each byte, so that a slow trickle of output cannot stretch the limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd wait{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0) break;
    char c = 0;
    if (::read(fd, &c, 1) != 1) break;
    line += c;
  }
  return line;
}

// The status as a shell gives it: exit code 2 is 2, an end by SIGKILL (9) is 137, by SIGTERM (15)
// 143. -1 means that waitpid itself failed.
int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

// Both streams to their end; a process still running after `limit` is
// killed, so that a binary that should have ended fails the test instead
// of holding it up.
void readBoth(pid_t pid, int outFd, int errFd, Finished& finished, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Both pipes are polled together: reading one to its end first could leave the child blocked on
  // the other once that is full. poll skips a negative descriptor, so -1 marks a stream that has
  // ended.
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* texts[2] = {&finished.stdoutText, &finished.stderrText};
  bool killed = false;
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!killed && left.count() <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    // After the kill there is no limit any more: the child's death closes its ends of the pipes,
    // and that ends the loop.
    if (::poll(fds, 2, killed ? -1 : static_cast<int>(left.count())) < 0 && errno != EINTR) return;
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not only POLLIN: a closed pipe can report POLLHUP alone, and it
      // is the read giving 0 that ends the stream.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        texts[i]->append(chunk, static_cast<std::size_t>(n));
      } else {
        fds[i].fd = -1;
      }
    }
  }
}

}  // namespace

ServerProcess::ServerProcess(const std::filesystem::path& folder, std::vector<std::string> extra, Paths paths,
                             int descriptorLimit, std::vector<std::string> launcher)
    : folder_(folder) {
  // Port 0 lets the kernel choose a free port, so servers running side by side do not collide; the
  // real one comes from the line the server prints.
  std::vector<std::string> args{"--port", "0"};
  if (paths == Paths::InFolder) {
    args.insert(args.end(), {"--database", database().string(), "--outbox", outbox().string()});
  }
  args.insert(args.end(), extra.begin(), extra.end());
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = spawnServer(args, pipeFds[1], -1, descriptorLimit, launcher);
  ::close(pipeFds[1]);
  // The parent's write end must be closed by now, or a server that dies at its start would not end
  // the stream and the full 20 s would pass. Only this line is read; later output on stdout
  // reaches no test.
  const std::string line = readLine(pipeFds[0], std::chrono::seconds(20));
  ::close(pipeFds[0]);
  const std::string prefix = "listening on ";
  const std::size_t colon = line.rfind(':');
  const bool loopback =
      line.find("://127.0.0.1:") != std::string::npos || line.find("://[::1]:") != std::string::npos;
  if (line.rfind(prefix, 0) != 0 || colon == std::string::npos || !loopback) {
    // The destructor does not run for an object whose constructor throws, so the child has to be
    // ended and reaped here.
    kill();
    throw std::runtime_error("the server did not report its address: " + line);
  }
  baseUrl_ = line.substr(prefix.size());
  // Drops the newline that readLine leaves at the end.
  baseUrl_.pop_back();
  // stoi stops at the first character that is no digit, so "40123/api/" gives 40123.
  port_ = static_cast<unsigned short>(std::stoi(line.substr(colon + 1)));
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) kill();
}

int ServerProcess::stop() {
  // Never a signal to pid -1, which would reach every process of the user.
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  const int status = waitFor(pid_);
  // Once reaped, the pid may go to another process; -1 keeps a later stop(), kill() or the
  // destructor from signalling it.
  pid_ = -1;
  return status;
}

// Sends no signal and has no time limit. Call it only while the child is not yet reaped, since
// waitpid takes -1 as any child.
int ServerProcess::waitForExit() {
  const int status = waitFor(pid_);
  pid_ = -1;
  return status;
}

void ServerProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitFor(pid_);
  pid_ = -1;
}

Finished runServerToEnd(const std::vector<std::string>& args, const std::vector<std::string>& launcher) {
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t pid = spawnServer(args, out[1], err[1], 0, launcher);
  ::close(out[1]);
  ::close(err[1]);
  Finished finished;
  // Reading comes before waiting, because a child blocked on a full pipe would never exit. The
  // parent's write ends are closed first, or the streams would never end.
  readBoth(pid, out[0], err[0], finished, std::chrono::seconds(20));
  ::close(out[0]);
  ::close(err[0]);
  finished.status = waitFor(pid);
  return finished;
}

// The stream uses `io`, which is therefore declared first and destroyed last. The buffer may hold
// bytes read past one response, so it lives as long as the connection.
struct Client::Connection {
  asio::io_context io;
  beast::tcp_stream stream{io};
  beast::flat_buffer buffer;
};

Client::Client(unsigned short port, std::string source) : port_(port), source_(std::move(source)) {}

Client::~Client() { delete connection_; }

Reply Client::get(const std::string& path, const std::map<std::string, std::string>& headers) {
  return send("GET", path, "", headers);
}

Reply Client::post(const std::string& path, const json& body, const std::map<std::string, std::string>& headers) {
  return send("POST", path, body.dump(), headers);
}

// `path` follows "/api/", so "health.php" asks for /api/health.php. Any HTTP status comes back as
// a Reply; only a failure of the connection throws.
Reply Client::send(const std::string& method, const std::string& path, const std::string& body,
                   const std::map<std::string, std::string>& headers) {
  http::request<http::string_body> request{http::string_to_verb(method), "/api/" + path, 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
  request.set(http::field::content_type, "application/json");
  if (!token.empty()) request.set(http::field::authorization, "Bearer " + token);
  // The caller's headers come last and replace those above, the bearer token included.
  for (const auto& [name, value] : headers) request.set(name, value);
  request.body() = body;
  // Derives Content-Length from the body, so the body must be in place.
  request.prepare_payload();

  // At most two rounds, the second on a fresh connection with the same request. Connecting happens
  // outside the try, so a refused connection throws at once.
  for (int attempt = 0;; ++attempt) {
    if (!connection_) {
      connection_ = new Connection;
      // IPv6 has one loopback address, which is the server's too.
      auto server = asio::ip::make_address("127.0.0.1");
      // Binding before the connect fixes the address the server sees as its peer; port 0 leaves
      // the local port to the kernel. The socket must be open, in the address's family, before it
      // can be bound.
      if (!source_.empty()) {
        const auto local = asio::ip::make_address(source_);
        if (local.is_v6()) server = local;
        auto& socket = connection_->stream.socket();
        socket.open(local.is_v6() ? asio::ip::tcp::v6() : asio::ip::tcp::v4());
        socket.bind(asio::ip::tcp::endpoint(local, 0));
      }
      connection_->stream.connect(asio::ip::tcp::endpoint(server, port_));
    }
    try {
      http::write(connection_->stream, request);
      http::response<http::string_body> response;
      http::read(connection_->stream, connection_->buffer, response);
      Reply reply;
      reply.status = static_cast<int>(response.result_int());
      for (const auto& field : response) {
        std::string name(field.name_string());
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // A header sent more than once keeps its last value.
        reply.headers[name] = std::string(field.value());
      }
      reply.body = response.body();
      // Without exceptions, text that is not JSON, an empty body included, gives a discarded
      // value; the empty object in its place can still be looked into by a test.
      reply.data = json::parse(reply.body, nullptr, false);
      if (reply.data.is_discarded()) reply.data = json::object();
      if (!response.keep_alive()) {
        delete connection_;
        connection_ = nullptr;
      }
      return reply;
    } catch (const boost::system::system_error&) {
      // A keep-alive connection the server has closed: one fresh attempt.
      delete connection_;
      connection_ = nullptr;
      if (attempt > 0) throw;
    }
  }
}

// Only ports are compared, and the first matching row counts. They are hexadecimal:
// "0100007F:1F90" is port 8080. A loopback connection has a row for each end, told apart by the
// order of the two ports.
std::optional<unsigned long> receiveQueue(unsigned short localPort, unsigned short remotePort) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    if (std::stoul(local.substr(local.find(':') + 1), nullptr, 16) != localPort ||
        std::stoul(remote.substr(remote.find(':') + 1), nullptr, 16) != remotePort) {
      continue;
    }
    // The column holds the send and the receive queue, so "00000000:0000000A" gives 10.
    return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
  }
  return std::nullopt;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::filesystem::path> mails(const std::filesystem::path& outbox) {
  std::vector<std::filesystem::path> found;
  // A missing outbox counts as one without messages; the iterator would throw.
  if (!std::filesystem::exists(outbox)) return found;
  for (const auto& entry : std::filesystem::directory_iterator(outbox)) {
    if (entry.path().extension() == ".eml") found.push_back(entry.path());
  }
  return found;
}

std::string linkIn(const std::string& message, const std::string& base) {
  const std::size_t start = message.find(base + "confirm.php?code=");
  if (start == std::string::npos) return "";
  // If the link ends the message, find_first_of gives npos and the huge length is cut to what is
  // left.
  return message.substr(start, message.find_first_of("\r\n", start) - start);
}

std::string rawExchange(unsigned short port, const std::string& bytes, std::chrono::seconds limit) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  // Beast applies this limit to asynchronous operations only, which is why the exchange is not
  // written with blocking calls. The one deadline covers the write and all the reads.
  stream.expires_after(limit);
  std::string answer;
  char chunk[4096];
  beast::error_code error;
  std::function<void()> readRest = [&] {
    stream.async_read_some(asio::buffer(chunk), [&](beast::error_code readError, std::size_t n) {
      answer.append(chunk, n);
      error = readError;
      if (!error) readRest();
    });
  };
  // A server that refuses the request early may stop reading it: what it answered still counts.
  asio::async_write(stream, asio::buffer(bytes), [](beast::error_code, std::size_t) {});
  readRest();
  // Returns when the write and the last read are done, so the locals that the handlers refer to
  // outlive them.
  io.run();
  // Other errors, the normal end of the stream among them, just end the answer.
  if (error == beast::error::timeout) {
    throw std::runtime_error("the server kept the connection open " + std::to_string(limit.count()) +
                             " s after the request; it answered: " + (answer.empty() ? "nothing" : answer));
  }
  return answer;
}

}  // namespace selvary::server::testing
