#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api.hpp"

namespace selvary::server {

struct HttpLimits {
  std::size_t headerBytes = 8 * 1024;
  // The body's content; with its chunk lines and trailers the whole request
  // may not exceed headerBytes + bodyBytes.
  std::size_t bodyBytes = 16 * 1024;
  int connections = 20000;
  // So that one host cannot take every slot (an IPv6 /64 counts as one)...
  int connectionsPerAddress = 256;
  // ...nor one IPv6 /48 more than this many hosts' worth.
  int addressesPerNetwork = 16;
  // A keep-alive connection may sit idle this long between requests...
  std::chrono::seconds idle{120};
  // ...and only this long once three quarters of the slots are taken...
  std::chrono::seconds idleWhenBusy{5};
  // ...but once a request has begun, it and its answer must pass within this.
  std::chrono::seconds request{10};
};

struct HttpSettings {
  boost::asio::ip::tcp::endpoint endpoint;
  std::vector<std::string> allowedOrigins;
  std::optional<std::string> tlsCertificate;
  std::optional<std::string> tlsKey;
  HttpLimits limits;
};

// Accepts connections and serves the game's requests on them, without a
// thread per connection. Each io_context is meant to be run by one thread
// and listens on the port itself, the system dealing connections to them,
// so the threads share no queue and a burst of connections is taken up by
// all of them.
class HttpServer {
 public:
  HttpServer(std::vector<boost::asio::io_context*> contexts, Api& api, HttpSettings settings);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  boost::asio::ip::tcp::endpoint localEndpoint() const;
  // Takes no more connections and closes the idle ones; requests already
  // begun are answered, and their connections closed after the answer.
  void close();
  int openConnections() const;

  struct Shared;

 private:
  struct Listener {
    explicit Listener(boost::asio::io_context& context) : acceptor(context), retry(context) {}
    boost::asio::ip::tcp::acceptor acceptor;
    boost::asio::steady_timer retry;
  };
  void accept(Listener& listener);

  std::vector<std::unique_ptr<Listener>> listeners_;
  std::optional<boost::asio::ssl::context> tlsContext_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace selvary::server
