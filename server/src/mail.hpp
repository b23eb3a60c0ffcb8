#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "clock.hpp"
#include "work_pool.hpp"

namespace selvary::server {

// An RFC 5322 message with a UTF-8 plain-text body.
std::string composeMail(const std::string& from, const std::string& to, const std::string& subject,
                        const std::string& body, Millis date, const std::string& messageId);

// Puts each message into the outbox folder and, when a command is set,
// hands it to that command on its standard input the way sendmail takes
// mail ("sendmail -t -i" reads the recipients from the headers). A few
// workers run the command, one message at a time each, from a bounded
// queue; a command that runs past the time-out is stopped with every
// process it started. A message leaves the outbox once the command has
// taken it (exit 0) or once its link has expired.
class Mailer {
 public:
  Mailer(std::filesystem::path outbox, std::string command, std::chrono::seconds timeout, Clock clock,
         Millis linkLifetime);
  Mailer(const Mailer&) = delete;
  Mailer& operator=(const Mailer&) = delete;
  // Waits for the messages being handed over; the queued ones stay in the outbox.
  ~Mailer() = default;

  // Writes the whole file and syncs it; throws, leaving no file, when that
  // fails. Once an hour it first removes the messages whose link has expired.
  std::filesystem::path store(const std::string& message, Millis now);
  // A place in the command's queue, taken before the message's account is
  // written; none when the queue is full.
  std::optional<WorkPool::Reservation> reserve();
  // Hands the stored message to the command in its place. Failures go to
  // the error stream.
  void send(WorkPool::Reservation place, std::filesystem::path file, std::string message);
  void removeExpired(Millis now);

 private:
  std::filesystem::path outbox_;
  std::string command_;
  std::chrono::seconds timeout_;
  Millis linkLifetime_;
  std::mutex sweepLock_;
  Millis lastSweep_ = 0;
  std::optional<WorkPool> sending_;  // with a command only
};

}  // namespace selvary::server
