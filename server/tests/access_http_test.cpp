/*
 * Drives a real server process over loopback to check what it refuses, with which status and text,
 * and when it closes a connection. Three kinds of client are used: the Client helper for ordinary
 * requests, rawExchange for bytes no proper client would send, and Beast streams bound to a chosen
 * source address for the connection limits. Stream helpers start an asynchronous operation and
 * then run the shared io_context until it has finished or expired. Most tests get a fresh folder
 * and server from the Access fixture; those that need other settings start their own.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "players.hpp"

namespace selvary::server::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// The prefix has nine characters, so the three digits start at index 9: "HTTP/1.1 413" gives 413.
// An empty or foreign answer gives 0, which equals no expected status.
int statusOf(const std::string& answer) {
  return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(answer.substr(9, 3)) : 0;
}

std::string lowered(std::string text) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char may hold for bytes above 127.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::size_t responsesIn(const std::string& answer) {
  std::size_t count = 0;
  // Counts every occurrence of the text, so it is meant for answers whose bodies do not contain
  // it.
  for (std::size_t at = answer.find("HTTP/1."); at != std::string::npos; at = answer.find("HTTP/1.", at + 1)) ++count;
  return count;
}

// A connection from a chosen loopback address.
std::unique_ptr<beast::tcp_stream> connectFrom(asio::io_context& io, const char* source, unsigned short port) {
  auto stream = std::make_unique<beast::tcp_stream>(io);
  stream->socket().open(tcp::v4());
  // Port 0 lets the system pick a free local port; only the address matters, since the server
  // counts connections by it.
  stream->socket().bind(tcp::endpoint(asio::ip::make_address(source), 0));
  stream->socket().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  return stream;
}

// Runs what was started on the stream; its expiry bounds the wait.
void runStarted(beast::tcp_stream& stream) {
  auto& io = static_cast<asio::io_context&>(asio::query(stream.get_executor(), asio::execution::context));
  // A context that has run out of work stays stopped, and run() would return at once; restarting
  // lets many streams use it one after another. Idle streams have nothing pending and do not
  // prolong the run.
  io.restart();
  io.run();
}

// One health request on a kept-alive connection, answered within 5 s; false when the server closed it instead.
bool answersHealth(beast::tcp_stream& stream) {
  // Version 11 stands for HTTP/1.1, where connections persist by default, so the same stream can
  // be asked again later.
  http::request<http::empty_body> request{http::verb::get, "/api/health.php", 11};
  request.set(http::field::host, "127.0.0.1");
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  beast::error_code result;
  stream.expires_after(std::chrono::seconds(5));
  // The read starts only after a successful write. The handlers refer to locals, which is sound
  // because runStarted returns only after they have finished.
  http::async_write(stream, request, [&](beast::error_code error, std::size_t) {
    result = error;
    if (!error) {
      http::async_read(stream, buffer, response, [&](beast::error_code readError, std::size_t) { result = readError; });
    }
  });
  runStarted(stream);
  return !result && response.result_int() == 200;
}

// Whether the server closes a connection on which nothing is sent within `limit`.
bool closedWithin(beast::tcp_stream& stream, std::chrono::seconds limit) {
  char byte = 0;
  beast::error_code result;
  stream.expires_after(limit);
  stream.async_read_some(asio::buffer(&byte, 1), [&](beast::error_code error, std::size_t) { result = error; });
  runStarted(stream);
  // Only an orderly close counts. Expiry yields a timeout error and received data yields no error,
  // so both give false.
  return result == asio::error::eof;
}

// Whether a new connection from `source` is answered within 20 s: a slot the
// server gives back is taken again once it has seen the other side close.
bool answeredAgain(asio::io_context& io, const char* source, unsigned short port) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    // Each attempt is a new connection that is dropped at the end of the statement, so failed
    // attempts do not pile up.
    if (answersHealth(*connectFrom(io, source, port))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The folder is declared before the server, so it is created first and removed only after the
// process object is gone.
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
    // A token the server has not issued must get a different text from a missing one, so that the
    // player knows to log in again.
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
  // The refusal must carry the origin as well, or a browser would hide the 401 and its text from
  // the page.
  const Reply refused = client.get("match.php?id=1", {{"Origin", "selvary://localhost"}});
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.header("access-control-allow-origin"), "selvary://localhost");

  // A 204 has no body and, by the HTTP standard, must not state a content length.
  EXPECT_EQ(preflight.headers.count("content-length"), 0u);

  // Most of these differ from the allowed origin by a suffix, a port or a shortened host, so a
  // comparison by prefix would let some through. The request itself is still answered with 200;
  // only the header is withheld, and the browser does the blocking.
  const char* strangers[] = {"https://elsewhere.example", "selvary://localhost.attacker.example",
                             "selvary://localhostx", "selvary://localhost:8080", "selvary://local", "null"};
  for (const char* origin : strangers) {
    const Reply other = client.get("health.php", {{"Origin", origin}});
    EXPECT_EQ(other.status, 200) << origin;
    EXPECT_EQ(other.headers.count("access-control-allow-origin"), 0u) << origin;
    const Reply otherPreflight = client.send("OPTIONS", "match.php?id=1", "", {{"Origin", origin}});
    EXPECT_EQ(otherPreflight.headers.count("access-control-allow-origin"), 0u) << origin;
  }
}

TEST(AccessOrigins, TheAllowedOriginsAreASetting) {
  TempFolder folder;
  // The option is given twice to show that the values add up instead of the last one winning.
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
  // The cases go from the outside in: the JSON syntax, the outer type, the field's type, the
  // encoding, then the nick's own rules. Bad encoding is reported as broken JSON, not as a bad
  // nick.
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
  // Together with the refused nick of 25 characters this pins the limit: 24 is still accepted.
  EXPECT_EQ(client.post("guest.php", {{"nick", std::string(24, 'x')}}).status, 200);
  const Reply unknown = client.get("nothing.php");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.data["error"], "Нет такого запроса");
  // A known path with the wrong method gives 405, whereas the unknown path above gives 404.
  EXPECT_EQ(client.send("POST", "health.php", "{}").status, 405);
}

// A request with several faults is refused for the first of them: the path,
// the method, the token, the id, then the body.
TEST_F(Access, ARequestWithSeveralFaultsGetsTheTextOfTheFirst) {
  Client guest(server.port());
  // The guest gets a valid token so that its requests pass the token check and reach the faults
  // behind it.
  guest.token = guest.post("guest.php", {{"nick", "Анна"}}).data["token"];
  Client anonymous(server.port());
  struct Case {
    const char* name;
    Client& client;
    const char* method;
    const char* path;
    const char* body;
    int status;
    const char* error;
  };
  // Most requests carry later faults as well: the PUT has no token, a bad id and a broken body,
  // yet only its method is reported. The lone brace is invalid JSON, so any case that gets past
  // the id shows whether the body was read.
  const Case cases[] = {
      {"a path outside the interface", guest, "GET", "../health.php", "{", 404, "Нет такого запроса"},
      {"an unknown method before the token", anonymous, "PUT", "match.php?id=x", "{", 405,
       "Этот запрос не поддерживает метод PUT"},
      {"the token before the id", anonymous, "POST", "match.php?id=x", "{", 401, "Нужно войти: запрос без токена"},
      {"the id before the body", guest, "POST", "match.php?id=x", "{", 400,
       "Неверный запрос: нужен числовой параметр id"},
      {"the body once the id is sound", guest, "POST", "match.php?id=1", "{", 400,
       "Неверный запрос: тело не в формате JSON"},
      {"a status query asks for its id", guest, "GET", "waiting.php?status=1&variant=short", "", 400,
       "Неверный запрос: нужен числовой параметр id"},
      {"the lobby asks for its variant", guest, "GET", "waiting.php", "", 400,
       "Неверный запрос: нужен параметр variant"},
      {"a body sent with a poll is not read", guest, "GET", "match.php?id=999999", "{", 404, "Партия не найдена"},
  };
  for (const Case& c : cases) {
    const Reply reply = c.client.send(c.method, c.path, c.body);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.data["error"], c.error) << c.name;
  }
}

TEST_F(Access, OversizedRequestsAreRefused) {
  Client client(server.port());
  // The nick alone fills 64 KiB, so the size is refused before its length can be judged; the
  // status is 413, not the 400 of an overlong nick.
  const Reply body = client.send("POST", "guest.php", "{\"nick\":\"" + std::string(64 * 1024, 'x') + "\"}",
                                 {{"Origin", "selvary://localhost"}});
  EXPECT_EQ(body.status, 413);
  EXPECT_EQ(body.data["error"], "Слишком большой запрос");
  EXPECT_EQ(body.header("access-control-allow-origin"), "selvary://localhost");
  // Oversized headers have their own status, 431, distinct from the 413 for a body.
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
  // Waits for the stalled exchange to end; the empty text shows that the connection was closed
  // without any response.
  EXPECT_EQ(stalled.get(), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(ConnectionLimit, ConnectionsOverTheLimitAreClosedAndTheServerGoesOn) {
  TempFolder folder;
  // 600 descriptors leave room for 344 connections.
  ServerProcess server(folder.path(), {"--connections-per-address", "1000"}, ServerProcess::Paths::InFolder, 600);
  asio::io_context io;
  std::vector<std::unique_ptr<beast::tcp_stream>> streams;
  int answered = 0;
  int closed = 0;
  // Tries more connections than fit: 344 should be answered and the remaining 56 closed. The limit
  // per address is raised to 1000 so that it cannot be the one that applies.
  for (int i = 0; i < 400; ++i) {
    auto stream = connectFrom(io, "127.0.0.1", server.port());
    (answersHealth(*stream) ? answered : closed) += 1;
    // Keeping every stream alive holds its slot; if it were destroyed here, the next attempt could
    // reuse the place and the limit would never be reached.
    streams.push_back(std::move(stream));
  }
  EXPECT_EQ(answered, 344);
  EXPECT_EQ(closed, 400 - 344);
  streams.clear();
  // The server needs a moment to notice the closed streams, so this retries instead of expecting
  // the first attempt to succeed.
  EXPECT_TRUE(answeredAgain(io, "127.0.0.1", server.port())) << "no connection answered after the held ones closed";
}

TEST_F(Access, AMalformedRequestLineGetsABadRequest) {
  const std::string answer = rawExchange(server.port(), "GARBAGE\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << answer;
}


// Each request is followed on the same connection by a health request,
// which must not be answered: after a refusal of its framing the rest of
// the bytes cannot be trusted to start a request.
TEST_F(Access, RequestsTheParserRefusesGetATextTheOriginAndAClose) {
  // Left without the closing blank line, so that each case can add its own framing headers before
  // ending the header block.
  const std::string post = "POST /api/guest.php HTTP/1.1\r\nHost: x\r\nOrigin: selvary://localhost\r\n"
                           "Content-Type: application/json\r\n";
  const std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
  // Each round adds 212 bytes but only one byte of body, so about 193 chunks pass 40 KiB with less
  // than 200 bytes of content. A limit that counted only the content would not stop it.
  std::string manyChunks = chunked;
  while (manyChunks.size() < 40 * 1024) manyChunks += "1;note=" + std::string(200, 'n') + "\r\n{\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  // The two chunked cases with endless lines send no more than 40 KiB and never complete, so the
  // refusal must come from the amount received, not from the end of the message.
  const Case cases[] = {
      {"a broken request line", "GET /api/health.php HTTP/1.1 more\r\nOrigin: selvary://localhost\r\n\r\n", 400},
      {"a broken field", "GET /api/health.php HTTP/1.1\r\nOrigin: selvary://localhost\r\nBad Name: 1\r\n\r\n", 400},
      {"headers past 8 KiB", "GET /api/health.php HTTP/1.1\r\nOrigin: selvary://localhost\r\nX-Padding: " +
                                 std::string(9 * 1024, 'p') + "\r\n\r\n",
       431},
      {"a transfer coding other than chunked", post + "Transfer-Encoding: gzip\r\n\r\n", 400},
      {"chunked not last", post + "Transfer-Encoding: chunked, gzip\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 400},
      {"a length beside chunked", post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"a body over 16 KiB", post + "Content-Length: 20000\r\n\r\n" + std::string(20000, ' '), 413},
      {"a chunk line that never ends", chunked + "1;" + std::string(40 * 1024, 'e'), 413},
      {"trailers that never end", chunked + "1\r\n{\r\n0\r\nX-Trailer: " + std::string(40 * 1024, 't'), 413},
      {"many chunks whose lines add up", manyChunks, 413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answer;
    // A refusal comes at once and closes the connection.
    ASSERT_NO_THROW(answer = rawExchange(server.port(), c.request + "GET /api/health.php HTTP/1.1\r\nHost: x\r\n\r\n",
                                         std::chrono::seconds(10)));
    EXPECT_EQ(statusOf(answer), c.status) << c.name << ": " << answer;
    // Header names are case-insensitive, so the head is lowered before the search. The line breaks
    // around each name and value make the search match a whole line, not part of another.
    const std::string head = lowered(answer.substr(0, answer.find("\r\n\r\n")));
    EXPECT_NE(head.find("\r\naccess-control-allow-origin: selvary://localhost\r\n"), std::string::npos) << c.name;
    EXPECT_NE(head.find("\r\nconnection: close\r\n"), std::string::npos) << c.name;
    EXPECT_NE(answer.find("\"error\":"), std::string::npos) << c.name;
    // A second response would mean that the health request appended to the refused one was
    // answered.
    EXPECT_EQ(responsesIn(answer), 1u) << c.name << ": " << answer;
  }
  EXPECT_EQ(Client(server.port()).get("health.php").status, 200);
}

TEST_F(Access, HeadIsAnsweredWithoutABodyOnAKeptConnection) {
  // Both requests go out in one write. The second asks for a close, which ends the exchange
  // without waiting for the idle limit.
  const std::string answer = rawExchange(server.port(),
                                         "HEAD /api/health.php HTTP/1.1\r\nHost: x\r\n\r\n"
                                         "GET /api/health.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const std::size_t firstEnd = answer.find("\r\n\r\n");
  // Without this stop, a missing header end would make the offsets below meaningless.
  ASSERT_NE(firstEnd, std::string::npos) << answer;
  EXPECT_EQ(responsesIn(answer), 2u) << answer;
  // The second answer starts right where the first one's header ends.
  EXPECT_EQ(answer.compare(firstEnd + 4, 9, "HTTP/1.1 "), 0) << answer;
  EXPECT_EQ(statusOf(answer.substr(firstEnd + 4)), 200) << answer;
  // The expected body has 11 characters, so this compares exactly the end of the answer and shows
  // that the GET did get its body.
  EXPECT_EQ(answer.substr(answer.size() - 11), "{\"ok\":true}") << answer;
}

// Hostile requests stream from three connections; each is cut off after a
// bounded amount and the server's memory stays where it was.
TEST_F(Access, EndlessChunkedRequestsDoNotGrowTheServer) {
  const auto residentKiB = [this] {
    std::ifstream status("/proc/" + std::to_string(server.pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      // The number follows the six characters of the label; stol skips the blanks before it and
      // stops at the unit, which is KiB.
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1L;
  };
  // One request is served before measuring, so that memory the server takes for its first answer
  // is not counted as growth.
  ASSERT_EQ(Client(server.port()).get("health.php").status, 200);
  const long before = residentKiB();
  // Rules out the -1 that stands for an unreadable status, which would spoil every later
  // comparison.
  ASSERT_GT(before, 0);

  const std::string head = "POST /api/guest.php HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Stream {
    std::string start;
    std::string repeated;
  };
  // The three forms never complete: one chunk extension without an end, one trailer field without
  // an end, and chunks with a 64 KiB extension around a single byte each.
  const Stream streams[] = {
      {head + "1;", std::string(64 * 1024, 'e')},
      {head + "1\r\n{\r\n0\r\nX-Trailer: ", std::string(64 * 1024, 't')},
      {head, "1;" + std::string(64 * 1024, 'e') + "\r\n{\r\n"},
  };
  // Stops a writer at 512 MiB if the server never cuts it off, so the test fails on the 64 MiB
  // check below instead of running forever.
  constexpr std::size_t cap = 512u << 20;
  std::atomic<int> running{3};
  std::vector<std::size_t> written(3, 0);
  std::vector<std::thread> writers;
  for (int i = 0; i < 3; ++i) {
    writers.emplace_back([&, i] {
      asio::io_context io;
      tcp::socket socket(io);
      socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
      boost::system::error_code error;
      // A write reports the bytes sent even when it fails, so adding the result counts a partial
      // last block too. Each thread touches only its own element, and the totals are read after
      // the joins.
      written[i] += asio::write(socket, asio::buffer(streams[i].start), error);
      while (!error && written[i] < cap) written[i] += asio::write(socket, asio::buffer(streams[i].repeated), error);
      // Counted down on success and on error alike, since the sampling loop below waits for zero.
      running.fetch_sub(1);
    });
  }
  long peak = before;
  while (running.load() > 0) {
    // Sampled while the writers run, because memory that is freed after the cut-off would not show
    // at the end.
    peak = std::max(peak, residentKiB());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (auto& writer : writers) writer.join();
  peak = std::max(peak, residentKiB());
  // The bound is far above what the server should read, leaving room for data that was written but
  // still sat in socket buffers.
  for (int i = 0; i < 3; ++i) EXPECT_LT(written[i], 64u << 20) << "stream " << i << " was not cut off";
  // Both figures are in KiB, so the permitted growth is 64 MiB.
  EXPECT_LT(peak - before, 64 * 1024) << "from " << before << " KiB to " << peak << " KiB";
  EXPECT_EQ(Client(server.port()).get("health.php").status, 200);
}

TEST(ConnectionLimit, OneAddressCannotTakeEverySlot) {
  TempFolder folder;
  ServerProcess server(folder.path(), {"--connections-per-address", "3"});
  asio::io_context io;
  std::vector<std::unique_ptr<beast::tcp_stream>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(connectFrom(io, "127.0.0.2", server.port()));
    EXPECT_TRUE(answersHealth(*held.back())) << i;
  }
  // The fourth connection from the address is over its limit of 3, while the next check shows that
  // another address is still served.
  EXPECT_FALSE(answersHealth(*connectFrom(io, "127.0.0.2", server.port())));
  auto other = connectFrom(io, "127.0.0.3", server.port());
  EXPECT_TRUE(answersHealth(*other));
  // Destroying the stream closes it and frees one of the three slots.
  held.front().reset();
  EXPECT_TRUE(answeredAgain(io, "127.0.0.2", server.port())) << "the slot given back was not taken again";
}

TEST(ConnectionLimit, AFullServerLetsANewcomerTakeAnIdleConnectionOfTheSourceHoldingTheMost) {
  TempFolder folder;
  // 600 descriptors leave room for 344 connections, all of them held by four sources.
  ServerProcess server(folder.path(), {"--connections-per-address", "1000"}, ServerProcess::Paths::InFolder, 600);
  asio::io_context io;
  struct Holder {
    const char* source;
    int count;
    std::vector<std::unique_ptr<beast::tcp_stream>> streams;
  };
  // 101 + 3 × 81 = 344, so the server is exactly full and one source clearly holds the most.
  Holder holders[] = {{"127.0.0.2", 101, {}}, {"127.0.0.3", 81, {}}, {"127.0.0.4", 81, {}}, {"127.0.0.5", 81, {}}};
  for (Holder& holder : holders) {
    for (int i = 0; i < holder.count; ++i) {
      holder.streams.push_back(connectFrom(io, holder.source, server.port()));
      // Stops the test at the first failure, since the later counts mean nothing unless all 344
      // connections were accepted.
      ASSERT_TRUE(answersHealth(*holder.streams.back())) << holder.source << " " << i;
    }
  }
  auto newcomer = connectFrom(io, "127.0.0.9", server.port());
  EXPECT_TRUE(answersHealth(*newcomer)) << "a fresh client from a new source";
  // The slot came from the source that held the most, and from nobody else.
  for (Holder& holder : holders) {
    int closed = 0;
    // Asking each held stream again reveals which ones the server has closed: those can no longer
    // be answered.
    for (auto& stream : holder.streams) closed += answersHealth(*stream) ? 0 : 1;
    EXPECT_EQ(closed, holder.streams.size() == 101 ? 1 : 0) << holder.source;
  }
  // The source that holds the most cannot push others out to come back.
  EXPECT_FALSE(answersHealth(*connectFrom(io, "127.0.0.2", server.port())));
  // The refused attempt must not have cost the newcomer its place either.
  EXPECT_TRUE(answersHealth(*newcomer));
}

TEST(ConnectionLimit, ANearlyFullServerDropsIdleConnectionsSooner) {
  TempFolder folder;
  // 600 descriptors leave room for 344 connections; 300 of them is nearly full.
  ServerProcess server(folder.path(), {"--connections-per-address", "1000"}, ServerProcess::Paths::InFolder, 600);
  asio::io_context io;
  std::vector<std::unique_ptr<beast::tcp_stream>> held;
  for (int i = 0; i < 300; ++i) {
    held.push_back(connectFrom(io, "127.0.0.1", server.port()));
    ASSERT_TRUE(answersHealth(*held.back())) << i;
  }
  // An idle connection is otherwise kept for two minutes.
  auto idle = connectFrom(io, "127.0.0.1", server.port());
  // Thirty seconds is well below the usual two minutes, so a close within it shows that the
  // shorter limit was applied.
  EXPECT_TRUE(closedWithin(*idle, std::chrono::seconds(30)))
      << "an idle connection to the nearly full server was still open after 30 s";
}

}  // namespace
}  // namespace selvary::server::testing
