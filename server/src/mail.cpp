/*
 * Composes mail, keeps each message as a file in the outbox and pipes it to a shell command on
 * worker threads. A message needs a place from reserve and a path from store before send can queue
 * it. The worker deletes the file when the command exits with 0; otherwise it stays until
 * removeExpired finds the time at the start of its name too old. Without a command, messages are
 * only stored.
 */
#include "mail.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sodium.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <thread>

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
  // The encoded length counts a closing zero byte, which is dropped here: 3 bytes of text give a
  // length of 5 and 4 characters.
  out.resize(out.size() - 1);
  return "=?UTF-8?B?" + out + "?=";
}

// Expects bare line feeds; text that already has CRLF would get a second carriage return.
std::string withCrlf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A write may take only part of the data, so the loop goes on from where it stopped and retries
// when a signal interrupts it.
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
constexpr Millis SWEEP_SPACING_MS = 60 * 60 * 1000;
// How often the end of a command's processes is looked for.
constexpr auto GROUP_CHECK = std::chrono::milliseconds(10);

}  // namespace

// Addresses and the message id are passed bare, as the angle brackets are added here.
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

Mailer::Mailer(std::filesystem::path outbox, std::string command, std::chrono::seconds timeout, Clock clock,
               Millis linkLifetime)
    : outbox_(std::move(outbox)), command_(std::move(command)), timeout_(timeout), linkLifetime_(linkLifetime) {
  std::filesystem::create_directories(outbox_);
  // Set even when the folder already existed, since the stored messages hold confirmation links.
  std::filesystem::permissions(outbox_, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  lastSweep_ = clock();
  removeExpired(lastSweep_);
  // With no command sending_ stays empty, which reserve and send both test for.
  if (command_.empty()) return;
  // What a command leaves behind comes to this process when the command
  // ends, so that it can be stopped and waited for.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  sending_.emplace(MAIL_WORKERS, MAIL_QUEUE);
}

void Mailer::removeExpired(Millis now) {
  std::error_code error;
  // The error_code forms are used so that a folder that cannot be read ends the sweep instead of
  // throwing.
  for (std::filesystem::directory_iterator file(outbox_, error), end; !error && file != end; file.increment(error)) {
    const std::string name = file->path().filename().string();
    Millis stored = 0;
    const auto [rest, failed] = std::from_chars(name.data(), name.data() + name.size(), stored);
    // Names that do not start with a number are left alone, which covers the ".part" files of
    // store, as they begin with a dot.
    if (failed != std::errc() || file->path().extension() != ".eml" || *rest != '-') continue;
    // With a lifetime of 500, "1000-x.eml" goes once now reaches 1500.
    if (stored + linkLifetime_ <= now) {
      std::error_code ignored;
      std::filesystem::remove(file->path(), ignored);
    }
  }
}

std::filesystem::path Mailer::store(const std::string& message, Millis now) {
  bool sweep = false;
  {
    std::lock_guard guard(sweepLock_);
    if (now - lastSweep_ >= SWEEP_SPACING_MS) {
      // Claimed under the lock, so that of several threads arriving together only one sweeps; the
      // sweep itself runs outside the lock.
      lastSweep_ = now;
      sweep = true;
    }
  }
  if (sweep) removeExpired(now);
  // removeExpired reads the time back from this prefix; the random part keeps messages of the same
  // millisecond apart.
  const std::string name = std::to_string(now) + "-" + randomSecret().substr(0, 12);
  const auto partial = outbox_ / ("." + name + ".part");
  const auto final = outbox_ / (name + ".eml");
  // The message holds a confirmation link: readable by the owner only.
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create a file in the outbox");
  // Synced before the rename, so that the final name does not appear on a half-written message.
  const bool written = writeAll(fd, message) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || std::rename(partial.c_str(), final.c_str()) != 0) {
    std::filesystem::remove(partial);
    throw std::runtime_error("cannot write a file in the outbox");
  }
  return final;
}

namespace {

// Waits for the command's whole process group, up to the time-out, then
// stops what is left of it; true when the command exited with 0.
bool pipeToCommand(const std::string& command, const std::string& message, std::chrono::seconds timeout) {
  int pipeFds[2];
  // Close-on-exec keeps the write end out of the command, and out of those other workers start; a
  // copy held there would keep the end of input from arriving. The dup2 copy on standard input
  // does not carry the flag.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    std::cerr << "selvary-server: cannot start the mail command\n";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Zero makes the shell the leader of a new group whose id is its own pid, so -pid below means
  // the command and its children.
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
    return false;
  }
  // The result is not used, as the exit status decides. A command that has gone makes the write
  // fail, since main ignores SIGPIPE. Closing the pipe then marks the end of the message.
  writeAll(pipeFds[1], message);
  ::close(pipeFds[1]);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int shellStatus = 0;
  bool shellEnded = false;
  bool killed = false;
  for (;;) {
    // The group's processes that have ended, the command's children among
    // them once they have come to this process.
    for (int status = 0;;) {
      // Limited to this group, so that one worker does not collect the processes of another's
      // command. Only the shell's own status is kept.
      const pid_t ended = ::waitpid(-pid, &status, WNOHANG);
      if (ended == pid) {
        shellEnded = true;
        shellStatus = status;
      }
      if (ended > 0 || (ended < 0 && errno == EINTR)) continue;
      break;
    }
    // Signal 0 only asks whether the group still has a process. Ended but uncollected ones count
    // too, hence the collecting first. A background child keeps the loop going after the shell has
    // ended.
    if (shellEnded && ::kill(-pid, 0) != 0) break;
    if (!killed && std::chrono::steady_clock::now() >= deadline) {
      std::cerr << "selvary-server: the mail command ran past its time-out and was stopped\n";
      killed = true;
    }
    // Sent again on each round until the group is empty; the loop still has to collect what was
    // killed.
    if (killed) ::kill(-pid, SIGKILL);
    std::this_thread::sleep_for(GROUP_CHECK);
  }
  // If the shell exited with 0 and only a leftover child was killed at the time-out, the message
  // still counts as taken.
  const bool taken = WIFEXITED(shellStatus) && WEXITSTATUS(shellStatus) == 0;
  if (!taken && !killed) std::cerr << "selvary-server: the mail command failed\n";
  return taken;
}

}  // namespace

std::optional<WorkPool::Reservation> Mailer::reserve() {
  // An empty reservation, so that nullopt keeps meaning a full queue.
  if (!sending_) return WorkPool::Reservation();
  return sending_->reserve();
}

void Mailer::send(WorkPool::Reservation place, std::filesystem::path file, std::string message) {
  if (!sending_) return;
  // The job runs later on a worker, so it owns the path and the text. It reads command_ and
  // timeout_ through this; sending_ is declared last and so is destroyed before them.
  sending_->post(std::move(place),
                 {[this, file = std::move(file), message = std::move(message)] {
                    if (!pipeToCommand(command_, message, timeout_)) return;
                    std::error_code ignored;
                    std::filesystem::remove(file, ignored);
                  },
                  {}});
}

}  // namespace selvary::server
