/*
 * Runs the server binary with a fresh self-signed certificate and speaks to it over verified TLS,
 * plain HTTP and a connection that the server closes. The remaining tests cover the command line:
 * refused combinations, the help text and the default paths. Servers that should stay up are held
 * by ServerProcess; those that should end by themselves go through runServerToEnd, which gives
 * their status and output.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <chrono>
#include <cstdlib>

#include "server_process.hpp"

namespace selvary::server::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// A self-signed certificate for 127.0.0.1, made with the openssl tool.
void makeCertificate(const std::filesystem::path& folder) {
  // -nodes leaves the key without a passphrase, so the server can load it unattended. The paths
  // stand in single quotes for the shell and must not contain one.
  const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                              "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                              (folder / "key.pem").string() + "' -out '" + (folder / "cert.pem").string() +
                              "' 2>/dev/null";
  // A fatal assertion leaves only this function, not the test that called it; it also requires the
  // return type void.
  ASSERT_EQ(std::system(command.c_str()), 0);
}

std::string healthOverTls(unsigned short port, const std::filesystem::path& trusted) {
  asio::io_context io;
  asio::ssl::context context(asio::ssl::context::tls_client);
  // The self-signed certificate is its own issuer, so it serves as the only trusted root. With
  // verify_peer a server showing another certificate fails the handshake, which throws.
  context.load_verify_file(trusted.string());
  context.set_verify_mode(asio::ssl::verify_peer);
  beast::ssl_stream<beast::tcp_stream> stream(io, context);
  // TLS runs on top of the TCP stream, which must be connected before the handshake.
  beast::get_lowest_layer(stream).connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  stream.handshake(asio::ssl::stream_base::client);
  http::request<http::empty_body> request{http::verb::get, "/api/health.php", 11};
  request.set(http::field::host, "127.0.0.1");
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  return response.body();
}

TEST(Tls, TheServerSpeaksTlsWhenGivenACertificate) {
  TempFolder folder;
  makeCertificate(folder.path());
  ServerProcess server(folder.path(), {"--tls-cert", (folder.path() / "cert.pem").string(), "--tls-key",
                                       (folder.path() / "key.pem").string()});
  EXPECT_EQ(server.baseUrl(), "https://127.0.0.1:" + std::to_string(server.port()) + "/api/");
  EXPECT_EQ(json::parse(healthOverTls(server.port(), folder.path() / "cert.pem")), json({{"ok", true}}));
  // Plain HTTP gets no answer from the TLS port.
  const std::string plain = rawExchange(server.port(), "GET /api/health.php HTTP/1.1\r\nHost: x\r\n\r\n");
  // An empty answer passes as well as an error text; only the health reply must not appear.
  // rawExchange throws if the server holds the connection open past its limit.
  EXPECT_EQ(plain.find("\"ok\""), std::string::npos);
}

TEST(Tls, AClosedConnectionEndsWithCloseNotify) {
  TempFolder folder;
  makeCertificate(folder.path());
  ServerProcess server(folder.path(), {"--tls-cert", (folder.path() / "cert.pem").string(), "--tls-key",
                                       (folder.path() / "key.pem").string()});
  asio::io_context io;
  asio::ssl::context context(asio::ssl::context::tls_client);
  context.load_verify_file((folder.path() / "cert.pem").string());
  context.set_verify_mode(asio::ssl::verify_peer);
  beast::ssl_stream<beast::tcp_stream> stream(io, context);
  beast::get_lowest_layer(stream).connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(20));
  stream.handshake(asio::ssl::stream_base::client);
  http::request<http::empty_body> request{http::verb::get, "/api/health.php", 11};
  request.set(http::field::host, "127.0.0.1");
  // Asks the server to close after this response, and that closing is what the last read examines.
  request.keep_alive(false);
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  EXPECT_EQ(response.result_int(), 200);
  // A cut connection reads as a truncated stream; a closed one as its end.
  char byte = 0;
  beast::error_code error;
  stream.read_some(asio::buffer(&byte, 1), error);
  EXPECT_EQ(error, asio::error::eof) << error.message();
}

TEST(Tls, AnAddressOutsideLoopbackNeedsTls) {
  TempFolder folder;
  const Finished refused =
      runServerToEnd({"--address", "0.0.0.0", "--port", "0", "--database", (folder.path() / "db").string(),
                      "--outbox", (folder.path() / "outbox").string()});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.stdoutText, "");
  EXPECT_NE(refused.stderrText.find("без TLS"), std::string::npos) << refused.stderrText;
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "db"));

  // A certificate without --tls-key is refused with the same status, even on the default address.
  const Finished halfTls = runServerToEnd({"--port", "0", "--database", (folder.path() / "db").string(),
                                           "--tls-cert", (folder.path() / "cert.pem").string()});
  EXPECT_EQ(halfTls.status, 2);
}

TEST(CommandLine, HelpListsTheFlags) {
  // The help must go to stdout with status 0; a flag missing from it is named in the failure.
  const Finished help = runServerToEnd({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* flag : {"--address", "--port", "--database", "--outbox", "--allow-origin", "--mail-command",
                           "--tls-cert", "--tls-key", "--public-url", "--connections-per-address"}) {
    EXPECT_NE(help.stdoutText.find(flag), std::string::npos) << flag;
  }
}

TEST(CommandLine, DefaultsLiveInTheXdgDataFolder) {
  TempFolder folder;
  // The server takes its environment at the fork, so the variable is needed only while the
  // constructor runs; removing it afterwards keeps it from servers started later.
  setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
  ServerProcess server(folder.path(), {}, ServerProcess::Paths::Defaults);
  unsetenv("XDG_DATA_HOME");
  Client client(server.port());
  // Registering makes the server write an account and send a confirmation mail, so the outbox must
  // hold something by the time the reply is here.
  ASSERT_EQ(client.post("register.php", {{"nick", "Путь"}, {"email", "path@example.org"}, {"password", "12345678"}})
                .status,
            200);
  // The default names differ from those ServerProcess puts in its folder, so its database() and
  // outbox() do not apply to this server.
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "selvary-server" / "selvary.db"));
  EXPECT_FALSE(std::filesystem::is_empty(folder.path() / "selvary-server" / "outbox"));
  // SIGTERM must lead to an orderly end with status 0; an end by the signal itself would give 143.
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
}  // namespace selvary::server::testing
