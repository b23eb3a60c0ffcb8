/*
 * Composes mails, files them in the outbox folder and pipes them to a shell command. store() and
 * send() are independent: send() works from the text it is given and not from the file, so a
 * caller who wants the mail on disk first must call store() first. Each send() runs on a detached
 * thread, and a shared counter lets the destructor wait for those still at work.
 */
#include "mail.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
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
  // The computed length includes a terminating zero, which must not get into the header: 3 input
  // bytes give 5, of which 4 stay.
  out.resize(out.size() - 1);
  return "=?UTF-8?B?" + out + "?=";
}

// Expects lines ending in a bare "\n": "a\nb" becomes "a\r\nb".
std::string withCrlf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

void writeAll(int fd, const std::string& data) {
  std::size_t written = 0;
  while (written < data.size()) {
    // write() may take only part of the data, so the loop advances by what was taken and repeats
    // an interrupted call.
    const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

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
  // The empty line ends the headers; all that follows is body.
  message += "\r\n";
  message += withCrlf(body);
  return message;
}

struct Mailer::Senders {
  std::mutex lock;
  std::condition_variable done;
  int running = 0;
};

Mailer::Mailer(std::filesystem::path outbox, std::string command)
    : outbox_(std::move(outbox)), command_(std::move(command)), senders_(std::make_shared<Senders>()) {
  std::filesystem::create_directories(outbox_);
  std::filesystem::permissions(outbox_, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
}

Mailer::~Mailer() {
  // Messages being handed over get a while to finish; they are in the outbox anyway.
  std::unique_lock lock(senders_->lock);
  // Returns at once when nothing is running. While waiting, the lock is released so that the
  // threads can lower the count.
  senders_->done.wait_for(lock, std::chrono::seconds(10), [this] { return senders_->running == 0; });
}

std::filesystem::path Mailer::store(const std::string& message, Millis now) {
  // The random part keeps two mails of the same millisecond apart.
  const std::string name = std::to_string(now) + "-" + randomSecret().substr(0, 12);
  const auto partial = outbox_ / ("." + name + ".part");
  const auto final = outbox_ / (name + ".eml");
  // The message holds a confirmation link: readable by the owner only.
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create a file in the outbox");
  writeAll(fd, message);
  // The data must reach the disk before the rename, or a crash could leave a finished name on
  // unfinished content. Renaming within one folder is atomic, so a reader of .eml files does not
  // meet a half-written one.
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!synced || std::rename(partial.c_str(), final.c_str()) != 0) {
    std::filesystem::remove(partial);
    throw std::runtime_error("cannot write a file in the outbox");
  }
  return final;
}

namespace {

void pipeToCommand(const std::string& command, const std::string& message) {
  int pipeFds[2];
  // Close-on-exec keeps the write end out of other commands started at the same time; holding it,
  // they would delay this command's end of input. The duplicate made for standard input does not
  // carry the flag.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    std::cerr << "selvary-server: cannot start the mail command\n";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[0]);
  if (spawned != 0) {
    ::close(pipeFds[1]);
    std::cerr << "selvary-server: cannot start the mail command\n";
    return;
  }
  writeAll(pipeFds[1], message);
  ::close(pipeFds[1]);
  int status = 0;
  // Waiting comes after the write end is closed, since a command that reads to the end of its
  // input would otherwise never exit.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::cerr << "selvary-server: the mail command failed\n";
}

}  // namespace

void Mailer::send(const std::string& message) {
  if (command_.empty()) return;
  {
    std::lock_guard lock(senders_->lock);
    // Counted before the thread starts, so the destructor cannot see 0 while a message is about to
    // go out.
    ++senders_->running;
  }
  // The thread captures copies and the shared counter, not `this`, because the mailer may be gone
  // once its ten seconds have passed.
  std::thread([senders = senders_, command = command_, message] {
    pipeToCommand(command, message);
    std::lock_guard lock(senders->lock);
    --senders->running;
    senders->done.notify_all();
  }).detach();
}

}  // namespace selvary::server
