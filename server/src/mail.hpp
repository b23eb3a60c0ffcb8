#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clock.hpp"

namespace selvary::server {

// An RFC 5322 message with a UTF-8 plain-text body.
std::string composeMail(const std::string& from, const std::string& to, const std::string& subject,
                        const std::string& body, Millis date, const std::string& messageId);

// Puts each message into the outbox folder and, when a command is set,
// hands it to that command on its standard input the way sendmail takes
// mail ("sendmail -t -i" reads the recipients from the headers). A few
// workers run the command, one message at a time each, from a bounded
// queue; a command that runs past the time-out is killed.
class Mailer {
 public:
  Mailer(std::filesystem::path outbox, std::string command, std::chrono::seconds timeout);
  Mailer(const Mailer&) = delete;
  Mailer& operator=(const Mailer&) = delete;
  ~Mailer();  // waits for the messages being handed over; the queued ones stay in the outbox

  // Writes the whole file and syncs it; throws, leaving no file, when that fails.
  std::filesystem::path store(const std::string& message, Millis now);
  // Queues the message for the command; when the queue is full the message
  // stays in the outbox only. Failures go to the error stream.
  void send(const std::string& message);

 private:
  void run();

  std::filesystem::path outbox_;
  std::string command_;
  std::chrono::seconds timeout_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;
  bool closing_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace selvary::server
