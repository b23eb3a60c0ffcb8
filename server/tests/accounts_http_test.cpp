/*
 * Follows an e-mail account through a running server: registration writes a message, its link
 * confirms the address, and only then does a login give a token. The tests read the message from
 * the server's outbox folder, cut out the link and request its path from the same server. Other
 * tests cover refused registrations, escaping on the confirmation page, expired links, the limits
 * on failed logins and handing the mail to a command. Each test runs on a fresh server, so mail
 * counts and failure counts start at zero.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "players.hpp"
#include "storage.hpp"

namespace selvary::server::testing {
namespace {

// Returns an empty string when the file cannot be opened, which the wait for the mail command
// relies on. Binary mode keeps the CRLF line ends that the tests look for.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// An outbox that does not exist yet counts as empty. Directory order is unspecified, so callers
// that take the first entry do so only when a single message has been sent.
std::vector<std::filesystem::path> mails(const std::filesystem::path& outbox) {
  std::vector<std::filesystem::path> found;
  if (!std::filesystem::exists(outbox)) return found;
  for (const auto& entry : std::filesystem::directory_iterator(outbox)) {
    if (entry.path().extension() == ".eml") found.push_back(entry.path());
  }
  return found;
}

// The link of the message: the part of its body from the base to the next line break.
std::string linkIn(const std::string& message, const std::string& base) {
  // The base must end with a slash, since the page name is appended directly. If no line break
  // follows the link, the count passed to substr is larger than what is left, and the link runs to
  // the end of the message.
  const std::size_t start = message.find(base + "confirm.php?code=");
  if (start == std::string::npos) return "";
  return message.substr(start, message.find_first_of("\r\n", start) - start);
}

// Shared setup for the tests that need one default server. The members are declared in the order
// they depend on each other: the server needs the folder's path, the client the server's port.
class Accounts : public ::testing::Test {
 protected:
  Reply registerAccount(const std::string& nick, const std::string& email, const std::string& password) {
    return client.post("register.php", {{"nick", nick}, {"email", email}, {"password", password}});
  }
  Reply login(const std::string& email, const std::string& password) {
    return client.post("login.php", {{"email", email}, {"password", password}});
  }

  TempFolder folder;
  ServerProcess server{folder.path()};
  Client client{server.port()};
};

TEST_F(Accounts, RegistrationConfirmationAndLogin) {
  const Reply registered = registerAccount("Игрок", "Player@Example.org", "пароль-из-кириллицы");
  ASSERT_EQ(registered.status, 200) << registered.body;
  EXPECT_FALSE(registered.data["message"].get<std::string>().empty());

  const auto outbox = mails(server.outbox());
  ASSERT_EQ(outbox.size(), 1u);
  const std::string message = readFile(outbox[0]);
  EXPECT_NE(message.find("To: <player@example.org>\r\n"), std::string::npos);
  EXPECT_NE(message.find("Content-Type: text/plain; charset=UTF-8\r\n"), std::string::npos);
  EXPECT_NE(message.find("\r\nDate: "), std::string::npos);
  // An empty line must separate the headers from the body.
  EXPECT_NE(message.find("\r\n\r\n"), std::string::npos);
  const std::string link = linkIn(message, server.baseUrl());
  ASSERT_FALSE(link.empty()) << message;
  // The client takes paths relative to the base URL, so the base is cut off the link.
  const std::string path = link.substr(server.baseUrl().size());

  // The password is right, yet the answer is 403: an unconfirmed address is told apart from a
  // wrong password, which gets 401.
  const Reply early = login("player@example.org", "пароль-из-кириллицы");
  EXPECT_EQ(early.status, 403);
  EXPECT_EQ(early.data["error"], "Email ещё не подтверждён: откройте ссылку из письма");

  const Reply confirmed = client.get(path);
  EXPECT_EQ(confirmed.status, 200);
  EXPECT_EQ(confirmed.header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(confirmed.body.find("Email подтверждён"), std::string::npos);
  // The link works once. Opening it a second time finds no valid code.
  EXPECT_NE(client.get(path).body.find("Ссылка недействительна"), std::string::npos);

  // Blanks around the address and its letter case do not matter at login, just as case did not
  // matter at registration.
  const Reply loggedIn = login("  PLAYER@example.org ", "пароль-из-кириллицы");
  ASSERT_EQ(loggedIn.status, 200) << loggedIn.body;
  EXPECT_EQ(loggedIn.data["nick"], "Игрок");
  EXPECT_EQ(loggedIn.data["guest"], false);
  client.token = loggedIn.data["token"].get<std::string>();
  // This route answers 401 without a valid token, so 200 shows that the login token is accepted.
  EXPECT_EQ(client.get("waiting.php?variant=short").status, 200);
}

// Status and text must both match, so that a reply does not tell whether an address is registered.
TEST_F(Accounts, WrongPasswordAndUnknownEmailGetTheSameText) {
  ASSERT_EQ(registerAccount("Игрок", "one@example.org", "12345678").status, 200);
  const Reply wrong = login("one@example.org", "87654321");
  const Reply unknown = login("nobody@example.org", "12345678");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(unknown.status, 401);
  EXPECT_EQ(wrong.data["error"], "Неверный email или пароль");
  EXPECT_EQ(unknown.data["error"], "Неверный email или пароль");
}

TEST_F(Accounts, RegistrationRefusals) {
  ASSERT_EQ(registerAccount("Игрок", "taken@example.org", "12345678").status, 200);
  struct Case {
    const char* name;
    std::string nick, email, password;
    int status;
    const char* error;
  };
  // The first case differs from the registered address only in its capital letter and still counts
  // as taken. The line break case would add a header line to the message if the address were
  // accepted.
  const Case cases[] = {
      {"the same e-mail again", "Другой", "Taken@example.org", "abcdefgh", 409, "Этот email уже зарегистрирован"},
      {"seven characters", "Игрок", "new@example.org", "1234567", 400, "Пароль должен быть не короче 8 символов"},
      {"no at sign", "Игрок", "example.org", "12345678", 400, "Неверный адрес email"},
      {"a line break in the address", "Игрок", "a@b.org\r\nBcc: x@y.org", "12345678", 400, "Неверный адрес email"},
      {"an empty nick", "", "new@example.org", "12345678", 400,
       "Ник должен быть от 1 до 24 символов, без управляющих знаков"},
  };
  for (const Case& c : cases) {
    const Reply reply = registerAccount(c.nick, c.email, c.password);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.data["error"], c.error) << c.name;
  }
  // Eight Cyrillic letters are eight characters, not sixteen bytes too few.
  EXPECT_EQ(registerAccount("Игрок", "cyrillic@example.org", "абвгдежз").status, 200);
  // One message for the first registration and one for the Cyrillic password: the five refused
  // attempts sent nothing.
  EXPECT_EQ(mails(server.outbox()).size(), 2u);
}

TEST_F(Accounts, TheConfirmationPageEscapesTheNick) {
  ASSERT_EQ(registerAccount("<b>Тэг</b> & \"кавычки\"", "markup@example.org", "12345678").status, 200);
  const std::string message = readFile(mails(server.outbox()).at(0));
  const Reply page = client.get(linkIn(message, server.baseUrl()).substr(server.baseUrl().size()));
  // The nick holds the only bold tag looked for here, so its raw form must not appear anywhere in
  // the page.
  EXPECT_EQ(page.body.find("<b>"), std::string::npos);
  EXPECT_NE(page.body.find("&lt;b&gt;Тэг&lt;/b&gt; &amp; &quot;кавычки&quot;"), std::string::npos);
  EXPECT_NE(client.get("confirm.php?code=%3Cscript%3E").body.find("Ссылка недействительна"), std::string::npos);
}

TEST_F(Accounts, ALinkOlderThanADayNoLongerConfirms) {
  ASSERT_EQ(registerAccount("Поздний", "late@example.org", "12345678").status, 200);
  {
    // A second connection to the database of the running server. The block closes it before the
    // link is requested.
    Connection connection(server.database().string());
    // Moves the expiry back by a day and a millisecond instead of waiting. A link made at time T
    // that expires at T + 86,400,000 now expires at T - 1, so it is already too old.
    connection.execute("UPDATE confirmations SET expires_at = expires_at - 24 * 60 * 60 * 1000 - 1");
  }
  const std::string message = readFile(mails(server.outbox()).at(0));
  const Reply page = client.get(linkIn(message, server.baseUrl()).substr(server.baseUrl().size()));
  EXPECT_NE(page.body.find("Ссылка недействительна"), std::string::npos);
  // The refused link must leave the account unconfirmed, hence 403 even with the right password.
  EXPECT_EQ(login("late@example.org", "12345678").status, 403);
}

TEST_F(Accounts, FailedLoginsAreLimitedPerEmail) {
  ASSERT_EQ(registerAccount("Игрок", "limited@example.org", "right-password").status, 200);
  const std::string message = readFile(mails(server.outbox()).at(0));
  // Confirms the address first, so that the logins below depend on the password and the limit
  // alone.
  client.get(linkIn(message, server.baseUrl()).substr(server.baseUrl().size()));
  for (int attempt = 0; attempt < 5; ++attempt) {
    EXPECT_EQ(login("limited@example.org", "wrong-password").status, 401) << attempt;
  }
  // After five failures even the right password is refused, so the limit is checked ahead of a
  // successful login.
  const Reply limited = login("limited@example.org", "right-password");
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.data["error"], "Слишком много неудачных попыток входа. Попробуйте через 15 минут");
  // Another address is not held back by this one's failures.
  EXPECT_EQ(login("other@example.org", "whatever1").status, 401);
}

TEST_F(Accounts, FailedLoginsAreLimitedPerAddress) {
  // Each attempt uses another e-mail, so no single one reaches its limit of five. What adds up to
  // twenty is the count for the client's network address, and the next login gets 429 although its
  // e-mail is new.
  for (int attempt = 0; attempt < 20; ++attempt) {
    EXPECT_EQ(login("guess" + std::to_string(attempt) + "@example.org", "12345678").status, 401) << attempt;
  }
  EXPECT_EQ(login("fresh@example.org", "12345678").status, 429);
}

TEST(AccountsMailCommand, EachMessageIsPipedToTheCommand) {
  TempFolder folder;
  const auto piped = folder.path() / "piped.eml";
  // The command is run by a shell, so the path is quoted and the redirection works. The public URL
  // has no slash at its end, but the link checked below has one before the page name.
  ServerProcess server(folder.path(), {"--mail-command", "cat > '" + piped.string() + "'", "--public-url",
                                       "https://games.example.org/api"});
  Client client(server.port());
  ASSERT_EQ(client.post("register.php", {{"nick", "Почта"}, {"email", "mail@example.org"}, {"password", "12345678"}})
                .status,
            200);
  // Polls for up to 100 times 50 ms, about five seconds, since the command may still be running
  // when the registration is answered. Looking for the link also skips a file that exists but is
  // still empty.
  for (int wait = 0; wait < 100 && readFile(piped).find("confirm.php") == std::string::npos; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string message = readFile(piped);
  EXPECT_NE(linkIn(message, "https://games.example.org/api/"), "");
  // The command receives the same bytes as the outbox file, which is written even when a mail
  // command is set.
  EXPECT_EQ(message, readFile(mails(server.outbox()).at(0)));
}

}  // namespace
}  // namespace selvary::server::testing
