#include "http.hpp"

#include "source.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace selvary::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// A session as the server sees it when it stops or is full.
class OpenSession {
 public:
  virtual ~OpenSession() = default;
  // Closes the connection if it is waiting for a next request; a request
  // already begun is answered first.
  virtual void closeIfIdle() = 0;
  // Closes the connection if it is waiting for a next request, from any
  // thread; true when it will close, since no request can begin on it any more.
  virtual bool evictIfIdle() = 0;
};

}  // namespace

struct HttpServer::Shared {
  Shared(Api& api, HttpSettings settings) : api(api), settings(std::move(settings)) {}
  Api& api;
  HttpSettings settings;
  std::atomic<int> connections{0};
  std::atomic<bool> closing{false};
  std::mutex lock;  // for the maps below
  std::unordered_map<std::string, int> perSource;
  std::unordered_map<std::string, int> perNetwork;  // IPv6 /48s
  std::unordered_map<const OpenSession*, std::weak_ptr<OpenSession>> sessions;
  std::unordered_map<std::string, std::unordered_set<const OpenSession*>> sessionsOf;  // by source
};

namespace {

using Response = http::response<http::string_body>;

// How long a closing TLS connection waits for the peer's close_notify.
constexpr auto TLS_GOODBYE = std::chrono::seconds(2);

int countIn(const std::unordered_map<std::string, int>& counts, const std::string& key) {
  const auto found = counts.find(key);
  return found == counts.end() ? 0 : found->second;
}

void giveBack(std::unordered_map<std::string, int>& counts, const std::string& key) {
  const auto held = counts.find(key);
  if (--held->second == 0) counts.erase(held);
}

// A taken place in the server's connection limits, given back with the session.
class ConnectionSlot {
 public:
  // `network` is the IPv6 /48 of the source, or empty.
  static std::unique_ptr<ConnectionSlot> take(std::shared_ptr<HttpServer::Shared> shared, std::string source,
                                              std::string network) {
    const auto& limits = shared->settings.limits;
    std::vector<std::weak_ptr<OpenSession>> evictable;
    {
      std::lock_guard guard(shared->lock);
      const int held = countIn(shared->perSource, source);
      if (held >= limits.connectionsPerAddress) return nullptr;
      if (!network.empty() &&
          countIn(shared->perNetwork, network) >= limits.connectionsPerAddress * limits.addressesPerNetwork) {
        return nullptr;
      }
      if (shared->connections.load() < limits.connections) return admit(std::move(shared), source, network);
      evictable = idleCandidates(*shared, held);
    }
    // Locked outside the lock: the last owner of a session ends it, and its end takes the lock.
    bool evicted = false;
    for (const auto& weak : evictable) {
      const auto session = weak.lock();
      if (session && session->evictIfIdle()) {
        evicted = true;
        break;
      }
    }
    if (!evicted) return nullptr;
    // The newcomer takes the slot that the evicted connection is giving back.
    std::lock_guard guard(shared->lock);
    return admit(std::move(shared), source, network);
  }
  ~ConnectionSlot() {
    {
      std::lock_guard guard(shared_->lock);
      giveBack(shared_->perSource, source_);
      if (!network_.empty()) giveBack(shared_->perNetwork, network_);
    }
    shared_->connections.fetch_sub(1);
  }
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;
  HttpServer::Shared& shared() const { return *shared_; }
  const std::string& source() const { return source_; }

 private:
  ConnectionSlot(std::shared_ptr<HttpServer::Shared> shared, std::string source, std::string network)
      : shared_(std::move(shared)), source_(std::move(source)), network_(std::move(network)) {}

  // Under the lock.
  static std::unique_ptr<ConnectionSlot> admit(std::shared_ptr<HttpServer::Shared> shared, const std::string& source,
                                               const std::string& network) {
    ++shared->perSource[source];
    if (!network.empty()) ++shared->perNetwork[network];
    shared->connections.fetch_add(1);
    return std::unique_ptr<ConnectionSlot>(new ConnectionSlot(std::move(shared), source, network));
  }

  // When the server is full, a newcomer may take an idle connection of the
  // source that holds the most slots, if that holds more than the
  // newcomer's source would with it: a few sources that reopen what is
  // closed cannot keep everybody else out. Under the lock.
  static std::vector<std::weak_ptr<OpenSession>> idleCandidates(const HttpServer::Shared& shared, int newcomerHeld) {
    const auto top = std::max_element(shared.perSource.begin(), shared.perSource.end(),
                                      [](const auto& a, const auto& b) { return a.second < b.second; });
    std::vector<std::weak_ptr<OpenSession>> candidates;
    if (top == shared.perSource.end() || top->second <= newcomerHeld + 1) return candidates;
    const auto of = shared.sessionsOf.find(top->first);
    if (of == shared.sessionsOf.end()) return candidates;
    for (const OpenSession* session : of->second) candidates.push_back(shared.sessions.at(session));
    return candidates;
  }

  std::shared_ptr<HttpServer::Shared> shared_;
  std::string source_;
  std::string network_;
};

void allowOrigin(Response& response, const HttpServer::Shared& shared, std::string_view origin) {
  if (origin.empty()) return;
  const auto& allowed = shared.settings.allowedOrigins;
  if (std::find(allowed.begin(), allowed.end(), origin) == allowed.end()) return;
  response.set(http::field::access_control_allow_origin, origin);
  response.set(http::field::vary, "Origin");
}

// The Origin line of a header the parser refused, so that the page may
// still read the answer.
std::string_view originInRawHeader(std::string_view head) {
  constexpr std::string_view name = "origin:";
  for (std::size_t end = head.find("\r\n"); end != std::string_view::npos; end = head.find("\r\n", end + 2)) {
    std::string_view line = head.substr(end + 2);
    line = line.substr(0, line.find("\r\n"));
    if (line.size() < name.size() || !beast::iequals(line.substr(0, name.size()), name)) continue;
    line.remove_prefix(name.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    return line;
  }
  return {};
}

Response errorResponse(http::status status, unsigned version, const std::string& message) {
  const ApiReply reply = errorReply(static_cast<int>(status), message);
  Response response{status, version};
  response.set(http::field::content_type, reply.contentType);
  response.body() = reply.body;
  // After a failed read it is unclear where the next request would begin in the stream, so the
  // connection is not used again.
  response.keep_alive(false);
  response.prepare_payload();
  return response;
}

// The response as it goes on the wire, in one piece: Beast's serializer
// hands the socket a buffer per header line, which for answers this small
// costs more than the answer itself. An answer to HEAD has no body.
std::string wireForm(const Response& response, bool withBody) {
  std::string wire;
  wire.reserve(256 + response.body().size());
  wire += response.version() == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  wire += std::to_string(response.result_int());
  wire += ' ';
  wire += response.reason();
  wire += "\r\n";
  for (const auto& field : response) {
    wire += field.name_string();
    wire += ": ";
    wire += field.value();
    wire += "\r\n";
  }
  wire += "\r\n";
  if (withBody) wire += response.body();
  return wire;
}

template <typename Stream>
class Session : public OpenSession, public std::enable_shared_from_this<Session<Stream>> {
  static constexpr bool secure = !std::is_same_v<Stream, beast::tcp_stream>;

 public:
  template <typename... StreamArgs>
  Session(std::unique_ptr<ConnectionSlot> slot, StreamArgs&&... streamArgs)
      : slot_(std::move(slot)),
        shared_(slot_->shared()),
        stream_(std::forward<StreamArgs>(streamArgs)...),
        buffer_(requestLimit()) {}

  ~Session() override {
    std::lock_guard guard(shared_.lock);
    shared_.sessions.erase(this);
    const auto of = shared_.sessionsOf.find(slot_->source());
    of->second.erase(this);
    if (of->second.empty()) shared_.sessionsOf.erase(of);
  }

  void start() {
    {
      std::lock_guard guard(shared_.lock);
      shared_.sessions.emplace(this, this->weak_from_this());
      shared_.sessionsOf[slot_->source()].insert(this);
    }
    if constexpr (!secure) {
      awaitRequest();
    } else {
      idle_ = true;
      beast::get_lowest_layer(stream_).expires_after(shared_.settings.limits.request);
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code error) {
                                self->idle_ = false;
                                if (error) return self->closeSocket();
                                self->tlsReady_ = true;
                                self->awaitRequest();
                              });
    }
  }

  void closeIfIdle() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      if (self->idle_) beast::get_lowest_layer(self->stream_).cancel();
    });
  }

  bool evictIfIdle() override {
    Wait expected = Wait::ForRequest;
    if (!wait_.compare_exchange_strong(expected, Wait::Evicted)) return false;
    asio::post(stream_.get_executor(),
               [self = this->shared_from_this()] { beast::get_lowest_layer(self->stream_).cancel(); });
    return true;
  }

 private:
  // Headers, chunk lines, trailers and body together.
  std::size_t requestLimit() const {
    return shared_.settings.limits.headerBytes + shared_.settings.limits.bodyBytes;
  }

  // Waits for the first byte of the next request under the idle limit, then
  // reads the whole request under the shorter request limit.
  void awaitRequest() {
    if (shared_.closing) return close();
    if (buffer_.size() > 0) return readRequest();
    const auto& limits = shared_.settings.limits;
    const bool busy = shared_.connections.load() * 4 >= limits.connections * 3;
    idle_ = true;
    wait_ = Wait::ForRequest;
    beast::get_lowest_layer(stream_).expires_after(busy ? limits.idleWhenBusy : limits.idle);
    stream_.async_read_some(buffer_.prepare(1024),
                            [self = this->shared_from_this()](beast::error_code error, std::size_t bytes) {
                              self->idle_ = false;
                              // A request that arrives as the connection is evicted is not begun.
                              Wait expected = Wait::ForRequest;
                              if (!self->wait_.compare_exchange_strong(expected, Wait::Busy)) return self->close();
                              if (error) return self->close();
                              self->buffer_.commit(bytes);
                              self->readRequest();
                            });
  }

  void readRequest() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(shared_.settings.limits.headerBytes));
    parser_->body_limit(shared_.settings.limits.bodyBytes);
    requestBytes_ = 0;
    head_ = false;
    beast::get_lowest_layer(stream_).expires_after(shared_.settings.limits.request);
    readMore();
  }

  void readMore() {
    http::async_read_some(stream_, buffer_, *parser_,
                          [self = this->shared_from_this()](beast::error_code error, std::size_t bytes) {
                            self->requestBytes_ += bytes;
                            if (!error && self->requestBytes_ > self->requestLimit()) error = http::error::body_limit;
                            if (!error && !self->parser_->is_done()) return self->readMore();
                            self->onRead(error);
                          });
  }

  void onRead(beast::error_code error) {
    if (error == http::error::end_of_stream || error == beast::error::timeout || error == asio::error::eof ||
        error == asio::error::operation_aborted) {
      return close();
    }
    // Past the header the page gets the text and not a network failure.
    if (error == http::error::header_limit) {
      return refuse(http::status::request_header_fields_too_large, "Слишком большие заголовки");
    }
    if (error == http::error::body_limit || error == http::error::buffer_overflow) {
      return refuse(http::status::payload_too_large, "Слишком большой запрос");
    }
    if (error) {
      if (error.category() == http::make_error_code(http::error::bad_target).category()) {
        return refuse(http::status::bad_request, "Неверный HTTP-запрос");
      }
      return close();
    }
    // A body is read only by its length or in chunks: under any other
    // transfer coding it would be taken for the next request.
    if (parser_->get().count(http::field::transfer_encoding) > 0 && !parser_->chunked()) {
      return refuse(http::status::bad_request, "Неверный HTTP-запрос");
    }
    respond(parser_->release());
  }

  void refuse(http::status status, const std::string& message) {
    Response response = errorResponse(status, 11, message);
    // Fields the parser took are in the message; a header it refused whole
    // is still in the buffer.
    const auto parsed = parser_->get()[http::field::origin];
    if (!parsed.empty() || parser_->is_header_done()) {
      allowOrigin(response, shared_, parsed);
    } else {
      const auto bytes = buffer_.data();
      allowOrigin(response, shared_,
                  originInRawHeader(std::string_view(static_cast<const char*>(bytes.data()), bytes.size())));
    }
    reply(std::move(response));
  }

  void respond(const http::request<http::string_body>& request) {
    const std::string origin(request[http::field::origin]);
    const unsigned version = request.version();
    const bool keepAlive = request.keep_alive();
    head_ = request.method() == http::verb::head;
    if (request.method() == http::verb::options) {
      Response response{http::status::no_content, version};
      response.set(http::field::access_control_allow_methods, "GET, POST");
      response.set(http::field::access_control_allow_headers, "Authorization, Content-Type");
      response.set(http::field::access_control_max_age, "600");
      return finish(std::move(response), origin, keepAlive);
    }
    ApiRequest call;
    call.method = std::string(request.method_string());
    call.target = std::string(request.target());
    call.authorization = std::string(request[http::field::authorization]);
    call.body = request.body();
    call.peer = slot_->source();
    shared_.api.handle(call, [self = this->shared_from_this(), origin, version, keepAlive](ApiReply result) {
      Response response{static_cast<http::status>(result.status), version};
      response.set(http::field::content_type, result.contentType);
      response.set(http::field::cache_control, "no-store");
      for (const auto& [name, value] : result.headers) response.set(name, value);
      response.body() = std::move(result.body);
      // The answer may come from another thread; the session's work stays on its own.
      asio::dispatch(self->stream_.get_executor(),
                     [self, origin = std::move(origin), keepAlive, response = std::move(response)]() mutable {
                       self->finish(std::move(response), origin, keepAlive);
                     });
    });
  }

  void finish(Response response, const std::string& origin, bool keepAlive) {
    allowOrigin(response, shared_, origin);
    response.keep_alive(keepAlive && !shared_.closing);
    // An answer that can have no content gives no length either.
    if (response.result() != http::status::no_content) response.prepare_payload();
    reply(std::move(response));
  }

  void reply(const Response& response) {
    wire_ = wireForm(response, !head_);
    keepAlive_ = response.keep_alive();
    beast::get_lowest_layer(stream_).expires_after(shared_.settings.limits.request);
    asio::async_write(stream_, asio::buffer(wire_),
                      [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                        if (error || !self->keepAlive_) return self->close();
                        self->awaitRequest();
                      });
  }

  // Over TLS the peer is told with close_notify that nothing was cut off.
  void close() {
    if (closing_) return;
    closing_ = true;
    if constexpr (secure) {
      if (tlsReady_) {
        beast::get_lowest_layer(stream_).expires_after(TLS_GOODBYE);
        stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) { self->closeSocket(); });
        return;
      }
    }
    closeSocket();
  }

  void closeSocket() {
    beast::error_code ignored;
    beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_send, ignored);
    beast::get_lowest_layer(stream_).close();
  }

  std::unique_ptr<ConnectionSlot> slot_;
  HttpServer::Shared& shared_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::size_t requestBytes_ = 0;
  std::string wire_;
  bool keepAlive_ = false;
  bool head_ = false;
  bool idle_ = false;
  // What eviction, from another thread, may see of idle_.
  enum class Wait { Busy, ForRequest, Evicted };
  std::atomic<Wait> wait_{Wait::Busy};
  bool tlsReady_ = false;
  bool closing_ = false;
};

}  // namespace

// Needs at least one context. Failures to load the certificate, bind or listen are thrown from
// here.
HttpServer::HttpServer(std::vector<asio::io_context*> contexts, Api& api, HttpSettings settings)
    : shared_(std::make_shared<Shared>(api, std::move(settings))) {
  const auto& config = shared_->settings;
  if (config.tlsCertificate && config.tlsKey) {
    tlsContext_.emplace(asio::ssl::context::tls_server);
    tlsContext_->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                             asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                             asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use);
    tlsContext_->use_certificate_chain_file(*config.tlsCertificate);
    tlsContext_->use_private_key_file(*config.tlsKey, asio::ssl::context::pem);
  }
  // One listening socket, which every loop waits on through a copy of its
  // descriptor; whichever loop is free takes the next connection.
  auto first = std::make_unique<Listener>(*contexts.front());
  first->acceptor.open(config.endpoint.protocol());
  // Lets a restarted server bind while connections of the previous run are still in TIME_WAIT.
  first->acceptor.set_option(asio::socket_base::reuse_address(true));
  first->acceptor.bind(config.endpoint);
  first->acceptor.listen(asio::socket_base::max_listen_connections);
  listeners_.push_back(std::move(first));
  for (std::size_t i = 1; i < contexts.size(); ++i) {
    auto listener = std::make_unique<Listener>(*contexts[i]);
    // Each acceptor owns and closes its own descriptor, so they cannot share the same number.
    const int copy = ::dup(listeners_.front()->acceptor.native_handle());
    if (copy < 0) throw std::system_error(errno, std::generic_category(), "dup");
    listener->acceptor.assign(config.endpoint.protocol(), copy);
    listeners_.push_back(std::move(listener));
  }
  // Accepting begins only when every listener exists; a throw further up thus leaves no pending
  // callback that points to this object.
  for (auto& listener : listeners_) accept(*listener);
}

HttpServer::~HttpServer() = default;

// Reports the port the system picked when the settings ask for port 0.
tcp::endpoint HttpServer::localEndpoint() const { return listeners_.front()->acceptor.local_endpoint(); }

void HttpServer::close() {
  shared_->closing = true;
  // A listener is armed again by its own loop, so it is closed there too.
  for (auto& listener : listeners_) {
    asio::post(listener->acceptor.get_executor(), [&listener = *listener] {
      beast::error_code ignored;
      listener.acceptor.close(ignored);
      listener.retry.cancel();
    });
  }
  std::vector<std::weak_ptr<OpenSession>> open;
  {
    std::lock_guard guard(shared_->lock);
    for (const auto& [key, session] : shared_->sessions) open.push_back(session);
  }
  for (const auto& weak : open) {
    if (const auto session = weak.lock()) session->closeIfIdle();
  }
}

int HttpServer::openConnections() const { return shared_->connections.load(); }

void HttpServer::accept(Listener& listener) {
  listener.acceptor.async_accept([this, &listener](beast::error_code error, tcp::socket socket) {
    // A connection taken while the stop begins is closed with its socket.
    if (error == asio::error::operation_aborted || shared_->closing) return;
    if (error) {
      // Out of descriptors, say: try again shortly instead of spinning.
      listener.retry.expires_after(std::chrono::milliseconds(50));
      listener.retry.async_wait([this, &listener](beast::error_code waitError) {
        if (!waitError) accept(listener);
      });
      return;
    }
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    beast::error_code peerError;
    const auto peer = socket.remote_endpoint(peerError);
    // Over a limit the connection is closed at once: the client retries later.
    auto slot = peerError ? nullptr : ConnectionSlot::take(shared_, sourceOf(peer.address()), networkOf(peer.address()));
    if (!slot) {
      socket.close(ignored);
    } else if (tlsContext_) {
      std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(std::move(slot), std::move(socket),
                                                                      *tlsContext_)
          ->start();
    } else {
      std::make_shared<Session<beast::tcp_stream>>(std::move(slot), std::move(socket))->start();
    }
    accept(listener);
  });
}

}  // namespace selvary::server
