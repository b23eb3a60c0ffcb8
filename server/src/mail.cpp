#include "mail.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sodium.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "random.hpp"
#include "secrets.hpp"

extern char** environ;

namespace selvary::server {

namespace {

// RFC 2047 form of a header text that is not ASCII.
std::string encodedWord(const std::string& text) {
  ensureCrypto();
  const int variant = sodium_base64_VARIANT_ORIGINAL;
  std::string out(sodium_base64_encoded_len(text.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                    variant);
  out.resize(out.size() - 1);
  return "=?UTF-8?B?" + out + "?=";
}

std::string withCrlf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

bool writeAll(int fd, const std::string& data) {
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

constexpr int MAIL_WORKERS = 3;
constexpr std::size_t MAIL_QUEUE = 100;

}  // namespace

std::string composeMail(const std::string& from, const std::string& to, const std::string& subject,
                        const std::string& body, Millis date, const std::string& messageId) {
  std::string message;
  message += "From: " + encodedWord("Сельвары") + " <" + from + ">\r\n";
  message += "To: <" + to + ">\r\n";
  message += "Subject: " + encodedWord(subject) + "\r\n";
  message += "Date: " + formatMailDate(date) + "\r\n";
  message += "Message-ID: <" + messageId + ">\r\n";
  message += "MIME-Version: 1.0\r\n";
  message += "Content-Type: text/plain; charset=UTF-8\r\n";
  message += "Content-Transfer-Encoding: 8bit\r\n";
  message += "\r\n";
  message += withCrlf(body);
  return message;
}

Mailer::Mailer(std::filesystem::path outbox, std::string command, std::chrono::seconds timeout)
    : outbox_(std::move(outbox)), command_(std::move(command)), timeout_(timeout) {
  std::filesystem::create_directories(outbox_);
  std::filesystem::permissions(outbox_, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  if (command_.empty()) return;
  for (int i = 0; i < MAIL_WORKERS; ++i) workers_.emplace_back([this] { run(); });
}

Mailer::~Mailer() {
  {
    std::lock_guard guard(lock_);
    closing_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

std::filesystem::path Mailer::store(const std::string& message, Millis now) {
  const std::string name = std::to_string(now) + "-" + randomSecret().substr(0, 12);
  const auto partial = outbox_ / ("." + name + ".part");
  const auto final = outbox_ / (name + ".eml");
  // The message holds a confirmation link: readable by the owner only.
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create a file in the outbox");
  const bool written = writeAll(fd, message) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || std::rename(partial.c_str(), final.c_str()) != 0) {
    std::filesystem::remove(partial);
    throw std::runtime_error("cannot write a file in the outbox");
  }
  return final;
}

namespace {

// Kills the command's whole process group once the time-out has passed.
void pipeToCommand(const std::string& command, const std::string& message, std::chrono::seconds timeout) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    std::cerr << "selvary-server: cannot start the mail command\n";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, "/bin/sh", &actions, &attributes, const_cast<char* const*>(argv), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[0]);
  if (spawned != 0) {
    ::close(pipeFds[1]);
    std::cerr << "selvary-server: cannot start the mail command\n";
    return;
  }
  const int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  writeAll(pipeFds[1], message);
  ::close(pipeFds[1]);
  // A command that cannot be watched cannot be given a limit: it is stopped at once.
  if (exited < 0) std::cerr << "selvary-server: cannot watch the mail command\n";
  bool killed = exited < 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd wait{exited, POLLIN, 0};
  while (!killed) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    const int ready = left > 0 ? ::poll(&wait, 1, static_cast<int>(left)) : 0;
    if (ready > 0) break;
    if (ready == 0 || errno != EINTR) killed = true;
  }
  if (killed) ::kill(-pid, SIGKILL);
  if (exited >= 0) ::close(exited);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (killed && exited >= 0) {
    std::cerr << "selvary-server: the mail command ran past its time-out and was stopped\n";
  } else if (!killed && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
    std::cerr << "selvary-server: the mail command failed\n";
  }
}

}  // namespace

void Mailer::send(const std::string& message) {
  if (command_.empty()) return;
  {
    std::lock_guard guard(lock_);
    if (queue_.size() >= MAIL_QUEUE) {
      std::cerr << "selvary-server: the mail queue is full; the message stays in the outbox\n";
      return;
    }
    queue_.push_back(message);
  }
  wake_.notify_one();
}

void Mailer::run() {
  std::unique_lock guard(lock_);
  for (;;) {
    wake_.wait(guard, [this] { return closing_ || !queue_.empty(); });
    // Messages still queued at the end are in the outbox anyway.
    if (closing_) return;
    const std::string message = std::move(queue_.front());
    queue_.pop_front();
    guard.unlock();
    pipeToCommand(command_, message, timeout_);
    guard.lock();
  }
}

}  // namespace selvary::server
