#include "http.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace selvary::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct HttpServer::Shared {
  Shared(Api& api, HttpSettings settings) : api(api), settings(std::move(settings)) {}
  Api& api;
  HttpSettings settings;
  std::atomic<int> connections{0};
};

namespace {

using Response = http::response<http::string_body>;

class ConnectionSlot {
 public:
  explicit ConnectionSlot(std::shared_ptr<HttpServer::Shared> shared) : shared_(std::move(shared)) {}
  ~ConnectionSlot() { shared_->connections.fetch_sub(1); }
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;
  HttpServer::Shared& operator*() const { return *shared_; }
  HttpServer::Shared* operator->() const { return shared_.get(); }

 private:
  std::shared_ptr<HttpServer::Shared> shared_;
};

void allowOrigin(Response& response, const HttpServer::Shared& shared, beast::string_view origin) {
  if (origin.empty()) return;
  const auto& allowed = shared.settings.allowedOrigins;
  if (std::find(allowed.begin(), allowed.end(), origin) == allowed.end()) return;
  response.set(http::field::access_control_allow_origin, origin);
  response.set(http::field::vary, "Origin");
}

Response errorResponse(http::status status, unsigned version, const std::string& message) {
  const ApiReply reply = errorReply(static_cast<int>(status), message);
  Response response{status, version};
  response.set(http::field::content_type, reply.contentType);
  response.body() = reply.body;
  response.keep_alive(false);
  response.prepare_payload();
  return response;
}

// The response as it goes on the wire, in one piece: Beast's serializer
// hands the socket a buffer per header line, which for answers this small
// costs more than the answer itself.
std::string wireForm(const Response& response) {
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
  wire += response.body();
  return wire;
}

template <typename Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
 public:
  template <typename... StreamArgs>
  Session(std::shared_ptr<HttpServer::Shared> shared, StreamArgs&&... streamArgs)
      : slot_(std::move(shared)), stream_(std::forward<StreamArgs>(streamArgs)...) {}

  void start() {
    beast::error_code ignored;
    peer_ = beast::get_lowest_layer(stream_).socket().remote_endpoint(ignored).address().to_string();
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      awaitRequest();
    } else {
      beast::get_lowest_layer(stream_).expires_after(slot_->settings.limits.request);
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code error) {
                                if (!error) self->awaitRequest();
                              });
    }
  }

 private:
  // Waits for the first byte of the next request under the idle limit, then
  // reads the whole request under the shorter request limit.
  void awaitRequest() {
    if (buffer_.size() > 0) return readRequest();
    beast::get_lowest_layer(stream_).expires_after(slot_->settings.limits.idle);
    stream_.async_read_some(buffer_.prepare(1024),
                            [self = this->shared_from_this()](beast::error_code error, std::size_t bytes) {
                              if (error) return self->close();
                              self->buffer_.commit(bytes);
                              self->readRequest();
                            });
  }

  void readRequest() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(slot_->settings.limits.headerBytes));
    parser_->body_limit(slot_->settings.limits.bodyBytes);
    beast::get_lowest_layer(stream_).expires_after(slot_->settings.limits.request);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code error, std::size_t) { self->onRead(error); });
  }

  void onRead(beast::error_code error) {
    if (error == http::error::body_limit) {
      // The headers were read, so the page gets the text and not a network failure.
      Response response = errorResponse(http::status::payload_too_large, 11, "Слишком большой запрос");
      allowOrigin(response, *slot_, parser_->get()[http::field::origin]);
      return reply(std::move(response));
    }
    if (error == http::error::header_limit) {
      return reply(errorResponse(http::status::request_header_fields_too_large, 11, "Слишком большие заголовки"));
    }
    if (error == http::error::end_of_stream || error == beast::error::timeout || error == asio::error::eof) {
      return close();
    }
    if (error) {
      if (error.category() == http::make_error_code(http::error::bad_target).category()) {
        return reply(errorResponse(http::status::bad_request, 11, "Неверный HTTP-запрос"));
      }
      return close();
    }
    respond(parser_->release());
  }

  void respond(const http::request<http::string_body>& request) {
    const std::string origin(request[http::field::origin]);
    const unsigned version = request.version();
    const bool keepAlive = request.keep_alive();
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
    call.peer = peer_;
    slot_->api.handle(call, [self = this->shared_from_this(), origin, version, keepAlive](ApiReply result) {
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
    allowOrigin(response, *slot_, origin);
    response.keep_alive(keepAlive);
    response.prepare_payload();
    reply(std::move(response));
  }

  void reply(const Response& response) {
    wire_ = wireForm(response);
    keepAlive_ = response.keep_alive();
    beast::get_lowest_layer(stream_).expires_after(slot_->settings.limits.request);
    asio::async_write(stream_, asio::buffer(wire_),
                      [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                        if (error || !self->keepAlive_) return self->close();
                        self->awaitRequest();
                      });
  }

  void close() {
    beast::error_code ignored;
    beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_send, ignored);
    beast::get_lowest_layer(stream_).close();
  }

  ConnectionSlot slot_;
  Stream stream_;
  std::string peer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string wire_;
  bool keepAlive_ = false;
};

}  // namespace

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
  first->acceptor.set_option(asio::socket_base::reuse_address(true));
  first->acceptor.bind(config.endpoint);
  first->acceptor.listen(asio::socket_base::max_listen_connections);
  listeners_.push_back(std::move(first));
  for (std::size_t i = 1; i < contexts.size(); ++i) {
    auto listener = std::make_unique<Listener>(*contexts[i]);
    const int copy = ::dup(listeners_.front()->acceptor.native_handle());
    if (copy < 0) throw std::system_error(errno, std::generic_category(), "dup");
    listener->acceptor.assign(config.endpoint.protocol(), copy);
    listeners_.push_back(std::move(listener));
  }
  for (auto& listener : listeners_) accept(*listener);
}

HttpServer::~HttpServer() = default;

tcp::endpoint HttpServer::localEndpoint() const { return listeners_.front()->acceptor.local_endpoint(); }

void HttpServer::close() {
  for (auto& listener : listeners_) {
    beast::error_code ignored;
    listener->acceptor.close(ignored);
    listener->retry.cancel();
  }
}

void HttpServer::accept(Listener& listener) {
  listener.acceptor.async_accept([this, &listener](beast::error_code error, tcp::socket socket) {
    if (error == asio::error::operation_aborted) return;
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
    // Over the limit the connection is closed at once: the client retries later.
    if (shared_->connections.fetch_add(1) >= shared_->settings.limits.connections) {
      shared_->connections.fetch_sub(1);
      socket.close(ignored);
    } else if (tlsContext_) {
      std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(shared_, std::move(socket), *tlsContext_)
          ->start();
    } else {
      std::make_shared<Session<beast::tcp_stream>>(shared_, std::move(socket))->start();
    }
    accept(listener);
  });
}

}  // namespace selvary::server
