#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "clock.hpp"

namespace selvary::server {

// An RFC 5322 message with a UTF-8 plain-text body.
std::string composeMail(const std::string& from, const std::string& to, const std::string& subject,
                        const std::string& body, Millis date, const std::string& messageId);

// Puts each message into the outbox folder and, when a command is set,
// hands it to that command on its standard input the way sendmail takes
// mail ("sendmail -t -i" reads the recipients from the headers).
class Mailer {
 public:
  Mailer(std::filesystem::path outbox, std::string command);
  Mailer(const Mailer&) = delete;
  Mailer& operator=(const Mailer&) = delete;
  ~Mailer();

  // Writes the file; throws when it cannot be written.
  std::filesystem::path store(const std::string& message, Millis now);
  // Runs the command in the background; failures go to the error stream.
  void send(const std::string& message);

  struct Senders;

 private:
  std::filesystem::path outbox_;
  std::string command_;
  // Shared with the sending threads, which may outlive a stuck command's wait.
  std::shared_ptr<Senders> senders_;
};

}  // namespace selvary::server
