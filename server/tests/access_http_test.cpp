#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <future>
#include <thread>

#include "players.hpp"

namespace selvary::server::testing {
namespace {

class Access : public ::testing::Test {
 protected:
  TempFolder folder;
  ServerProcess server{folder.path()};
};

TEST_F(Access, RequestsWithoutOrWithAWrongTokenAreRefused) {
  const char* paths[] = {"waiting.php?variant=short", "waiting.php?status=1&id=1", "match.php?id=1"};
  for (const char* path : paths) {
    Client anonymous(server.port());
    const Reply none = anonymous.get(path);
    EXPECT_EQ(none.status, 401) << path;
    EXPECT_EQ(none.data["error"], "Нужно войти: запрос без токена") << path;
    anonymous.token = std::string(64, 'a');
    const Reply wrong = anonymous.get(path);
    EXPECT_EQ(wrong.status, 401) << path;
    EXPECT_EQ(wrong.data["error"], "Токен недействителен: войдите снова") << path;
  }
  Client anonymous(server.port());
  EXPECT_EQ(anonymous.post("waiting.php", {{"action", "create"}, {"variant", "short"}}).status, 401);
}

TEST_F(Access, PreflightAndRepliesCarryTheAllowedOrigin) {
  Client client(server.port());
  const Reply preflight = client.send("OPTIONS", "match.php?id=1", "",
                                      {{"Origin", "selvary://localhost"},
                                       {"Access-Control-Request-Method", "POST"},
                                       {"Access-Control-Request-Headers", "authorization,content-type"}});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.header("access-control-allow-origin"), "selvary://localhost");
  EXPECT_EQ(preflight.header("access-control-allow-methods"), "GET, POST");
  EXPECT_EQ(preflight.header("access-control-allow-headers"), "Authorization, Content-Type");

  const Reply health = client.get("health.php", {{"Origin", "selvary://localhost"}});
  EXPECT_EQ(health.header("access-control-allow-origin"), "selvary://localhost");
  const Reply refused = client.get("match.php?id=1", {{"Origin", "selvary://localhost"}});
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.header("access-control-allow-origin"), "selvary://localhost");

  const Reply other = client.get("health.php", {{"Origin", "https://elsewhere.example"}});
  EXPECT_EQ(other.headers.count("access-control-allow-origin"), 0u);
}

TEST(AccessOrigins, TheAllowedOriginsAreASetting) {
  TempFolder folder;
  ServerProcess server(folder.path(), {"--allow-origin", "http://127.0.0.1:5173", "--allow-origin",
                                       "selvary://localhost"});
  Client client(server.port());
  EXPECT_EQ(client.get("health.php", {{"Origin", "http://127.0.0.1:5173"}}).header("access-control-allow-origin"),
            "http://127.0.0.1:5173");
  EXPECT_EQ(client.get("health.php", {{"Origin", "selvary://localhost"}}).header("access-control-allow-origin"),
            "selvary://localhost");
}

TEST_F(Access, BadBodiesGetAClearText) {
  Client client(server.port());
  struct Case {
    const char* name;
    std::string body;
    const char* error;
  };
  const Case cases[] = {
      {"not JSON", "{\"nick\":", "Неверный запрос: тело не в формате JSON"},
      {"not an object", "[\"Анна\"]", "Неверный запрос: ожидается объект JSON"},
      {"a number for the nick", "{\"nick\":5}", "Неверный запрос: поле «nick» должно быть строкой"},
      {"no nick", "{}", "Неверный запрос: поле «nick» должно быть строкой"},
      {"invalid UTF-8 in the nick", "{\"nick\":\"\xD0\x41\xFF\"}", "Неверный запрос: тело не в формате JSON"},
      {"a lone surrogate", "{\"nick\":\"\\udc00\"}", "Неверный запрос: тело не в формате JSON"},
      {"blanks only", "{\"nick\":\"   \"}", "Ник должен быть от 1 до 24 символов, без управляющих знаков"},
      {"a control character", "{\"nick\":\"a\\u0007b\"}", "Ник должен быть от 1 до 24 символов, без управляющих знаков"},
      {"25 characters", "{\"nick\":\"" + std::string(25, 'x') + "\"}",
       "Ник должен быть от 1 до 24 символов, без управляющих знаков"},
  };
  for (const Case& c : cases) {
    const Reply reply = client.send("POST", "guest.php", c.body);
    EXPECT_EQ(reply.status, 400) << c.name;
    EXPECT_EQ(reply.data["error"], c.error) << c.name;
  }
  EXPECT_EQ(client.post("guest.php", {{"nick", std::string(24, 'x')}}).status, 200);
  const Reply unknown = client.get("nothing.php");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.data["error"], "Нет такого запроса");
  EXPECT_EQ(client.send("POST", "health.php", "{}").status, 405);
}

TEST_F(Access, OversizedRequestsAreRefused) {
  Client client(server.port());
  const Reply body = client.send("POST", "guest.php", "{\"nick\":\"" + std::string(64 * 1024, 'x') + "\"}",
                                 {{"Origin", "selvary://localhost"}});
  EXPECT_EQ(body.status, 413);
  EXPECT_EQ(body.data["error"], "Слишком большой запрос");
  EXPECT_EQ(body.header("access-control-allow-origin"), "selvary://localhost");
  const Reply header = client.get("health.php", {{"X-Padding", std::string(16 * 1024, 'x')}});
  EXPECT_EQ(header.status, 431);
  EXPECT_EQ(client.get("health.php").status, 200);
}

TEST_F(Access, AClientThatStopsHalfwayThroughARequestIsCutOff) {
  const auto start = std::chrono::steady_clock::now();
  // Headers that never end: the server closes the connection without an answer.
  auto stalled = std::async(std::launch::async, [this] {
    return rawExchange(server.port(), "POST /api/guest.php HTTP/1.1\r\nHost: x\r\nContent-Le");
  });
  // Meanwhile others are served.
  EXPECT_EQ(Client(server.port()).get("health.php").status, 200);
  EXPECT_EQ(stalled.get(), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(ConnectionLimit, ConnectionsOverTheLimitAreClosedAndTheServerGoesOn) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  namespace http = beast::http;
  TempFolder folder;
  // 600 descriptors leave room for 344 connections.
  ServerProcess server(folder.path(), {"--connections-per-address", "1000"}, ServerProcess::Paths::InFolder, 600);
  asio::io_context io;
  std::vector<std::unique_ptr<beast::tcp_stream>> streams;
  int answered = 0;
  int closed = 0;
  for (int i = 0; i < 400; ++i) {
    auto stream = std::make_unique<beast::tcp_stream>(io);
    stream->connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
    stream->expires_after(std::chrono::seconds(5));
    http::request<http::empty_body> request{http::verb::get, "/api/health.php", 11};
    request.set(http::field::host, "127.0.0.1");
    beast::error_code error;
    http::write(*stream, request, error);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    if (!error) http::read(*stream, buffer, response, error);
    (!error && response.result_int() == 200 ? answered : closed) += 1;
    streams.push_back(std::move(stream));
  }
  EXPECT_EQ(answered, 344);
  EXPECT_EQ(closed, 400 - 344);
  streams.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Client(server.port()).get("health.php").status, 200);
}

TEST_F(Access, AMalformedRequestLineGetsABadRequest) {
  const std::string answer = rawExchange(server.port(), "GARBAGE\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << answer;
}

}  // namespace
}  // namespace selvary::server::testing
