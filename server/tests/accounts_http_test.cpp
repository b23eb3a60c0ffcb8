#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <optional>
#include <set>
#include <thread>

#include "players.hpp"
#include "server_clock.hpp"
#include "secrets.hpp"
#include "storage.hpp"

namespace selvary::server::testing {
namespace {

// Registers and gives the path of the link the new message holds.
std::string registerForLink(const ServerProcess& server, Client& client, const std::string& nick,
                            const std::string& email, const std::string& password) {
  // The outbox may already hold earlier messages, so it is listed before the request and the new
  // message is found as the first one missing from that list.
  const auto before = mails(server.outbox());
  const Reply reply = client.post("register.php", {{"nick", nick}, {"email", email}, {"password", password}});
  EXPECT_EQ(reply.status, 200) << reply.body;
  for (const auto& mail : mails(server.outbox())) {
    if (std::find(before.begin(), before.end(), mail) != before.end()) continue;
    // The client takes paths relative to the base URL, so the result looks like
    // "confirm.php?code=...". substr throws if the link is shorter than the base URL, which ends
    // the test here.
    return linkIn(readFile(mail), server.baseUrl()).substr(server.baseUrl().size());
  }
  // This failure is not fatal: the caller goes on with an empty path, and its own checks fail as
  // well.
  ADD_FAILURE() << "no new message for " << email;
  return "";
}

// A form field as a browser sends it.
std::string formEncoded(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The bytes are read as unsigned because isalnum is undefined for negative values, and because
  // the shift below must give an index from 0 to 15.
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // High half first, then the low half. The letter "п" is the UTF-8 bytes D0 BF: for D0 the
      // indexes are 13 and 0, and the whole letter becomes "%D0%BF".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The link's page sends the password typed into its one field.
Reply confirm(Client& client, const std::string& path, const std::string& password) {
  // The code stays in the query string of the path; the body holds the password alone, encoded
  // because it may contain Cyrillic letters, "&" or "=".
  return client.send("POST", path, "password=" + formEncoded(password),
                     {{"Content-Type", "application/x-www-form-urlencoded"}});
}

void registerConfirmed(const ServerProcess& server, Client& client, const std::string& nick, const std::string& email,
                       const std::string& password) {
  // A fatal assertion returns from this helper, not from the test that called it, so a failed
  // confirmation shows up again in the test's later checks.
  ASSERT_EQ(confirm(client, registerForLink(server, client, nick, email, password), password).status, 200);
}

class Accounts : public ::testing::Test {
 protected:
  // With this constructor the clock stays empty and the server runs on real time.
  Accounts() = default;
  // The server on a clock that stands still at `startMillis` until the test moves it.
  explicit Accounts(std::int64_t startMillis) : clock(std::in_place, folder.path(), startMillis) {}
  // A server on the set clock is stopped, not killed, so the clock library removes its shared memory.
  ~Accounts() override {
    // The destructor body runs before the members are destroyed, so the clock still exists while
    // the server shuts down.
    if (clock) server.stop();
  }

  Reply registerAccount(const std::string& nick, const std::string& email, const std::string& password) {
    return client.post("register.php", {{"nick", nick}, {"email", email}, {"password", password}});
  }
  // Gives back the raw reply without judging it, since many tests expect a refusal.
  Reply login(const std::string& email, const std::string& password) {
    return client.post("login.php", {{"email", email}, {"password", password}});
  }
  std::string registerForLink(const std::string& nick, const std::string& email, const std::string& password) {
    // The qualified name is needed: a plain call would find this member function first and stop
    // there. Inside this namespace "testing" means selvary::server::testing, which is why the
    // googletest one is written with leading colons.
    return testing::registerForLink(server, client, nick, email, password);
  }
  void registerConfirmed(const std::string& nick, const std::string& email, const std::string& password) {
    testing::registerConfirmed(server, client, nick, email, password);
  }
  // Members are built in the order they are declared, and that order matters: the server needs the
  // folder and a clock already set up in it, and the client needs the server's port.
  TempFolder folder;
  std::optional<ServerClock> clock;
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
  // The blank line that ends the headers of a mail and starts its text.
  EXPECT_NE(message.find("\r\n\r\n"), std::string::npos);
  const std::string link = linkIn(message, server.baseUrl());
  ASSERT_FALSE(link.empty()) << message;
  const std::string path = link.substr(server.baseUrl().size());

  // The password is right here, so the 403 can come only from the missing confirmation.
  const Reply early = login("player@example.org", "пароль-из-кириллицы");
  EXPECT_EQ(early.status, 403);
  EXPECT_EQ(early.data["error"], "Email ещё не подтверждён: откройте ссылку из письма");

  // The link opens a page with one field, for the password of this registration.
  const Reply form = client.get(path);
  EXPECT_EQ(form.status, 200);
  EXPECT_EQ(form.header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(form.body.find("Регистрация игрока «Игрок»"), std::string::npos) << form.body;
  EXPECT_NE(form.body.find("<form method=\"post\" action=\"" + path + "\""), std::string::npos) << form.body;
  // Counting every "<input" proves there is no second field, hidden ones included. The search
  // restarts one character after each hit, or it would find the same one for ever.
  std::size_t fields = 0;
  for (std::size_t at = form.body.find("<input"); at != std::string::npos; at = form.body.find("<input", at + 1)) {
    ++fields;
  }
  EXPECT_EQ(fields, 1u);
  EXPECT_NE(form.body.find("type=\"password\" name=\"password\""), std::string::npos) << form.body;

  const Reply confirmed = confirm(client, path, "пароль-из-кириллицы");
  EXPECT_EQ(confirmed.status, 200);
  EXPECT_EQ(confirmed.header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(confirmed.body.find("Email подтверждён"), std::string::npos);
  // A link works once: the same path that showed the form now shows a refusal.
  EXPECT_NE(client.get(path).body.find("Ссылка недействительна"), std::string::npos);

  // Blanks around the address and its letter case must not matter at login.
  const Reply loggedIn = login("  PLAYER@example.org ", "пароль-из-кириллицы");
  ASSERT_EQ(loggedIn.status, 200) << loggedIn.body;
  EXPECT_EQ(loggedIn.data["nick"], "Игрок");
  EXPECT_EQ(loggedIn.data["guest"], false);
  client.token = loggedIn.data["token"].get<std::string>();
  // Shows that the token from the login is accepted for a request that acts for a player.
  EXPECT_EQ(client.get("waiting.php?variant=short").status, 200);
}

TEST_F(Accounts, WrongPasswordAndUnknownEmailGetTheSameText) {
  // This account is left unconfirmed. A wrong password still gets 401, so the 403 about
  // confirmation from the test above is shown to someone who knows the password, not to a guesser.
  ASSERT_EQ(registerAccount("Игрок", "one@example.org", "12345678").status, 200);
  const Reply wrong = login("one@example.org", "87654321");
  const Reply unknown = login("nobody@example.org", "12345678");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(unknown.status, 401);
  EXPECT_EQ(wrong.data["error"], "Неверный email или пароль");
  EXPECT_EQ(unknown.data["error"], "Неверный email или пароль");
}

TEST_F(Accounts, RegistrationRefusals) {
  // The address has to be confirmed to count as taken; a second registration for an address still
  // waiting for confirmation is accepted, as a later test shows.
  registerConfirmed("Игрок", "taken@example.org", "12345678");
  struct Case {
    const char* name;
    std::string nick, email, password;
    int status;
    const char* error;
  };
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
  // One mail for the confirmed account and one for the Cyrillic password; the refused requests
  // sent none.
  EXPECT_EQ(mails(server.outbox()).size(), 2u);
}

TEST_F(Accounts, NicksAreTrimmedOfAllBlanksAndRefuseHiddenCharacters) {
  struct Case {
    const char* name;
    std::string nick;
    const char* stored;  // nullptr: refused
  };
  // This face lies outside the basic plane and takes two UTF-16 units, so twelve of them make
  // exactly 24. One "x" in front makes 25 units, though it is just 13 visible characters.
  const std::string twelveFaces = [] { std::string s; for (int i = 0; i < 12; ++i) s += "😀"; return s; }();
  // Blanks at the ends are cut off before the length is checked, so a lone em space becomes an
  // empty nick and is refused. The byte order mark stands at the start too, but it is refused and
  // not trimmed.
  const Case cases[] = {
      {"an em space alone", "\u2003", nullptr},
      {"blanks of every kind around", "\u2003\u00A0Анна\u3000\u205F", "Анна"},
      {"a right-to-left override", "Анна\u202Eанна", nullptr},
      {"a zero-width space", "Ан\u200Bна", nullptr},
      {"a byte order mark", "\uFEFFАнна", nullptr},
      {"a soft hyphen", "Ан\u00ADна", nullptr},
      {"a tag character", "Анна\U000E0041", nullptr},
      {"a non-character", "Анна\uFDD0", nullptr},
      {"private use", "Анна\uE000", nullptr},
      {"24 UTF-16 units", twelveFaces, "😀😀😀😀😀😀😀😀😀😀😀😀"},
      {"25 UTF-16 units", "x" + twelveFaces, nullptr},
  };
  for (const Case& c : cases) {
    // Guest entry needs no address or mail, which makes it the shortest way to the nick rules. The
    // eleven rows stay below the thirty guest logins allowed to one address.
    const Reply reply = client.post("guest.php", {{"nick", c.nick}});
    if (c.stored) {
      EXPECT_EQ(reply.status, 200) << c.name;
      EXPECT_EQ(reply.data["nick"], c.stored) << c.name;
    } else {
      EXPECT_EQ(reply.status, 400) << c.name;
      EXPECT_EQ(reply.data["error"], "Ник должен быть от 1 до 24 символов, без управляющих знаков") << c.name;
    }
  }
}

TEST_F(Accounts, TheConfirmationPagesEscapeTheNick) {
  const std::string path = registerForLink("<b>Тэг</b> & \"кавычки\"", "markup@example.org", "12345678");
  // The braces evaluate from left to right, and the page must be opened before the password is
  // sent: once confirmed, the link would answer with a refusal instead of the nick.
  for (const Reply& page : {client.get(path), confirm(client, path, "12345678")}) {
    EXPECT_EQ(page.status, 200) << page.body;
    EXPECT_EQ(page.body.find("<b>"), std::string::npos);
    // The quotes must be escaped along with the angle brackets and the ampersand.
    EXPECT_NE(page.body.find("&lt;b&gt;Тэг&lt;/b&gt; &amp; &quot;кавычки&quot;"), std::string::npos);
  }
}

TEST_F(Accounts, TheConfirmationPageAnswersAsTheLinkAndPasswordFit) {
  const std::string used = registerForLink("Первый", "used@example.org", "12345678");
  // The first link is used up here, for the rows that expect 410.
  ASSERT_EQ(confirm(client, used, "12345678").status, 200);
  const std::string late = registerForLink("Поздний", "late@example.org", "12345678");
  {
    // The extra block closes this database connection before the server has to write the next
    // registration.
    Connection connection(server.database().string());
    // Moves the expiry back by 86,400,001 ms, one millisecond more than the day a link lives. It
    // must run after the late registration and before the fresh one, which keeps its full day.
    connection.execute("UPDATE registrations SET expires_at = expires_at - 24 * 60 * 60 * 1000 - 1");
  }
  // Registered after the update above, so this link is still valid when the rows below use it.
  const std::string fresh = registerForLink("Свежий", "fresh@example.org", "12345678");
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> password;  // none: the link opened
    int status;
    const char* text;
  };
  // The rows share links, so their order counts: the empty and the wrong password must leave the
  // fresh link usable, and the right one comes last because it uses the link up. A code of 64
  // letters has the right form and gets 404 as unknown; a code cut by one character gets 400, even
  // though the whole one was once mailed.
  const Case cases[] = {
      {"no code", "confirm.php", std::nullopt, 400, "Ссылка повреждена"},
      {"markup for the code", "confirm.php?code=%3Cscript%3E", std::nullopt, 400, "Ссылка повреждена"},
      {"a cut code", used.substr(0, used.size() - 1), std::nullopt, 400, "Ссылка повреждена"},
      {"a cut code sent", used.substr(0, used.size() - 1), "12345678", 400, "Ссылка повреждена"},
      {"a code never sent", "confirm.php?code=" + std::string(64, 'a'), std::nullopt, 404, "Такой ссылки нет"},
      {"a link already used", used, std::nullopt, 410, "уже была использована"},
      {"a link already used sent again", used, "12345678", 410, "уже была использована"},
      {"a link older than a day", late, std::nullopt, 410, "Ссылка устарела"},
      {"a link older than a day sent", late, "12345678", 410, "Ссылка устарела"},
      {"a fresh link", fresh, std::nullopt, 200, "Введите пароль, который вы выбрали"},
      {"an empty password", fresh, "", 400, "Введите пароль."},
      {"another password", fresh, "87654321", 403, "Пароль не подходит"},
      {"the password of the registration", fresh, "12345678", 200, "Email подтверждён"},
  };
  for (const Case& c : cases) {
    // The test is whether a password is present, not whether it has text: the row with an empty
    // string is still sent as a POST.
    const Reply page = c.password ? confirm(client, c.path, *c.password) : client.get(c.path);
    EXPECT_EQ(page.status, c.status) << c.name;
    EXPECT_NE(page.body.find(c.text), std::string::npos) << c.name << ": " << page.body;
    // The headers are checked for every row, so refusals must carry the same protection as the
    // form.
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8") << c.name;
    EXPECT_EQ(page.header("content-security-policy"), "default-src 'none'; frame-ancestors 'none'") << c.name;
    EXPECT_EQ(page.header("x-content-type-options"), "nosniff") << c.name;
    EXPECT_EQ(page.header("x-frame-options"), "DENY") << c.name;
  }
  // The right password of an expired registration gets 401 like an unknown address, not the 403 of
  // one that still waits for its confirmation.
  EXPECT_EQ(login("late@example.org", "12345678").status, 401);
  EXPECT_EQ(login("fresh@example.org", "12345678").status, 200);
}

TEST_F(Accounts, ARegistrationIsConfirmedOnlyWithItsOwnLinkAndPassword) {
  const auto before = mails(server.outbox());
  const std::string owners = registerForLink("Владелец", "owner@example.org", "owners-password");
  // A different source address, so the two sides do not share limits.
  Client stranger(server.port(), "127.0.0.2");
  ASSERT_EQ(stranger
                .post("register.php",
                      {{"nick", "Чужой"}, {"email", "owner@example.org"}, {"password", "strangers-password"}})
                .status,
            200);
  std::string strangers;
  for (const auto& mail : mails(server.outbox())) {
    const std::string text = readFile(mail);
    // Both mails go to the same address, so the stranger's one is told apart by the nick in its
    // text.
    if (text.find("«Чужой»") == std::string::npos) continue;
    strangers = linkIn(text, server.baseUrl()).substr(server.baseUrl().size());
    EXPECT_NE(text.find("Если вы не регистрировались под ником «Чужой», не обращайте внимания"), std::string::npos)
        << text;
  }
  ASSERT_FALSE(strangers.empty());
  ASSERT_NE(strangers, owners);

  // Each link answers for its own registration, and only with its own password.
  EXPECT_NE(client.get(owners).body.find("Регистрация игрока «Владелец»"), std::string::npos);
  EXPECT_NE(client.get(strangers).body.find("Регистрация игрока «Чужой»"), std::string::npos);
  EXPECT_EQ(confirm(stranger, strangers, "owners-password").status, 403);
  EXPECT_EQ(confirm(stranger, owners, "strangers-password").status, 403);
  // Swapping the two passwords between the links confirmed neither registration, so the owner's
  // own password does not open an account yet.
  EXPECT_NE(login("owner@example.org", "owners-password").status, 200);

  const Reply confirmed = confirm(client, owners, "owners-password");
  EXPECT_EQ(confirmed.status, 200);
  EXPECT_NE(confirmed.body.find("Спасибо, Владелец!"), std::string::npos) << confirmed.body;
  const Reply loggedIn = login("owner@example.org", "owners-password");
  ASSERT_EQ(loggedIn.status, 200) << loggedIn.body;
  EXPECT_EQ(loggedIn.data["nick"], "Владелец");
  // The account has the password of the registration that was confirmed; the other one typed for
  // the same address does not work.
  EXPECT_EQ(login("owner@example.org", "strangers-password").status, 401);

  // The first one confirmed wins: the stranger's link no longer confirms anything.
  for (const Reply& late : {stranger.get(strangers), confirm(stranger, strangers, "strangers-password")}) {
    // 404 and not 410: the losing registration is treated as unknown, not as used or expired.
    EXPECT_EQ(late.status, 404);
    // "нов" is the stem of the Russian words for "new".
    EXPECT_EQ(late.body.find("нов"), std::string::npos) << "no text sends anyone to a newer mail: " << late.body;
  }
  EXPECT_EQ(login("owner@example.org", "strangers-password").status, 401);
  EXPECT_EQ(login("owner@example.org", "owners-password").status, 200);
  // The same request got 200 while the address was unconfirmed. Now that it belongs to an account,
  // it is refused with 409.
  const Reply again = registerAccount("Чужой", "owner@example.org", "strangers-password");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.data["error"], "Этот email уже зарегистрирован");
}

// A link mailed by a server of the schema before registrations were kept apart.
TEST(AccountsAfterAnUpgrade, ALinkMailedBeforeStillConfirmsWithItsPassword) {
  TempFolder folder;
  // The database holds a digest of the code, so the test picks a code itself and stores its digest
  // below.
  const std::string code(64, 'c');
  {
    Connection old((folder.path() / "server.db").string());
    // Migrations 0, 1 and 2 build the tables of schema version 3. user_version is a number SQLite
    // keeps for the application, and setting it to 3 marks those steps as done.
    for (int version = 0; version < 3; ++version) old.execute(schemaMigration(version));
    old.execute("PRAGMA user_version = 3");
    // In this schema an account row exists before it is confirmed and holds the password hash
    // itself. The fixed id 5 ties the confirmation below to it.
    old.query("INSERT INTO accounts (id, nick, guest, email, password_hash, confirmed, created_at) "
              "VALUES (5, 'Старожил', 0, 'old@example.org', ?, 0, 0)")
        .bind(1, hashPassword("old-password"))
        .run();
    // The expiry, in milliseconds, falls in 2096, so the link is still valid on the real clock the
    // server uses here.
    old.query("INSERT INTO confirmations (digest, account_id, expires_at) VALUES (?, 5, ?)")
        .bind(1, secretDigest(code))
        .bind(2, std::int64_t{4'000'000'000'000})
        .run();
  }
  // Started after the block above has closed its connection, on the same folder, so it opens the
  // old database and has to bring it up to date.
  ServerProcess server(folder.path());
  Client client(server.port());
  const std::string path = "confirm.php?code=" + code;
  EXPECT_NE(client.get(path).body.find("Регистрация игрока «Старожил»"), std::string::npos);
  EXPECT_EQ(confirm(client, path, "other-password").status, 403);
  EXPECT_EQ(confirm(client, path, "old-password").status, 200);
  const Reply loggedIn = client.post("login.php", {{"email", "old@example.org"}, {"password", "old-password"}});
  ASSERT_EQ(loggedIn.status, 200) << loggedIn.body;
  EXPECT_EQ(loggedIn.data["nick"], "Старожил");
}

TEST_F(Accounts, RegistrationsAndGuestLoginsAreLimitedPerAddress) {
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(registerAccount("Игрок", "many" + std::to_string(i) + "@example.org", "12345678").status, 200) << i;
  }
  const Reply sixth = registerAccount("Игрок", "many5@example.org", "12345678");
  EXPECT_EQ(sixth.status, 429);
  EXPECT_EQ(sixth.data["error"], "Слишком много регистраций с вашего адреса. Попробуйте позже");
  // The refused sixth registration sent no mail.
  EXPECT_EQ(mails(server.outbox()).size(), 5u);
  // The same e-mail that was just refused passes from another address, so the limit belongs to the
  // source and the refusal did not reserve the e-mail.
  Client other(server.port(), "127.0.0.2");
  EXPECT_EQ(other.post("register.php", {{"nick", "Сосед"}, {"email", "many5@example.org"}, {"password", "12345678"}})
                .status,
            200);

  // The address has already used up its registrations, yet thirty guest logins pass: the two
  // limits are counted apart.
  for (int i = 0; i < 30; ++i) EXPECT_EQ(client.post("guest.php", {{"nick", "Гость"}}).status, 200) << i;
  const Reply guest = client.post("guest.php", {{"nick", "Гость"}});
  EXPECT_EQ(guest.status, 429);
  EXPECT_EQ(guest.data["error"], "Слишком много гостевых входов с вашего адреса. Попробуйте позже");
  EXPECT_EQ(other.post("guest.php", {{"nick", "Сосед"}}).status, 200);
}

TEST_F(Accounts, WrongPasswordsFromOneAddressDoNotLockTheOwnerOut) {
  registerConfirmed("Игрок", "target@example.org", "right-password");
  Client attacker(server.port(), "127.0.0.2");
  Client another(server.port(), "127.0.0.3");
  const auto tryLogin = [](Client& from, const std::string& password) {
    return from.post("login.php", {{"email", "target@example.org"}, {"password", password}});
  };
  // Five failures reach the limit of one address for this e-mail. The two from another address
  // bring the e-mail to seven without limiting that address.
  for (int attempt = 0; attempt < 5; ++attempt) EXPECT_EQ(tryLogin(attacker, "wrong-password").status, 401) << attempt;
  for (int attempt = 0; attempt < 2; ++attempt) EXPECT_EQ(tryLogin(another, "wrong-password").status, 401) << attempt;
  // The address that failed five times is held back, even with the right password...
  const Reply limited = tryLogin(attacker, "right-password");
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.data["error"], "Слишком много неудачных попыток входа. Попробуйте через 15 минут");
  // ...the owner is not: seven failures from elsewhere never refuse its check.
  const Reply owner = tryLogin(client, "right-password");
  ASSERT_EQ(owner.status, 200) << owner.body;
  EXPECT_EQ(owner.data["nick"], "Игрок");
  // Failures for other addresses do not count against this one's.
  EXPECT_EQ(login("other@example.org", "whatever1").status, 401);
}

// The window is counted on a clock that only the test moves: the time the
// logins themselves take, long on a loaded machine, does not age the failures.
class AccountsOnASetClock : public Accounts {
 protected:
  // The start value itself does not matter to the tests; they rely on the clock standing still
  // between calls to advance.
  AccountsOnASetClock() : Accounts(1'800'000'000'000) {}
};

TEST_F(AccountsOnASetClock, FailedLoginsCountForFifteenMinutes) {
  registerConfirmed("Игрок", "window@example.org", "right-password");
  // The clock does not move in this loop, so all five failures bear the same time and leave the
  // window together.
  for (int attempt = 0; attempt < 5; ++attempt) {
    EXPECT_EQ(login("window@example.org", "wrong-password").status, 401) << attempt;
  }
  EXPECT_EQ(login("window@example.org", "right-password").status, 429);
  // Goes to 899,000 ms after the failures, one second short of the window.
  clock->advance((14 * 60 + 59) * 1000);
  EXPECT_EQ(login("window@example.org", "right-password").status, 429) << "failures 14 min 59 s old";
  // Now exactly 900,000 ms have passed: a failure that is exactly fifteen minutes old no longer
  // counts.
  clock->advance(1000);
  EXPECT_EQ(login("window@example.org", "right-password").status, 200) << "failures 15 min old";
}

// Timed by the steady clock the server waits on; the set clock keeps the
// failures in their window however long the waits take.
TEST_F(AccountsOnASetClock, FailuresPastTheFifthSlowOnlyTheAddressesThatFailedThemselves) {
  registerConfirmed("Игрок", "slowed@example.org", "right-password");
  std::vector<std::unique_ptr<Client>> from;
  for (int i = 2; i <= 6; ++i) from.push_back(std::make_unique<Client>(server.port(), "127.0.0." + std::to_string(i)));
  Client& a = *from[0];
  Client& b = *from[1];
  const auto timed = [](Client& client, const std::string& password) {
    const auto start = std::chrono::steady_clock::now();
    const Reply reply = client.post("login.php", {{"email", "slowed@example.org"}, {"password", password}});
    // The time covers the whole request, password check included. It cannot be shorter than the
    // server's wait, so lower bounds are firm, while upper bounds need room for a slow machine.
    return std::make_pair(reply.status, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  };
  // Four failures from the first address and one from the second make five for the e-mail, yet
  // neither address has five of its own. The next ones are therefore slowed and not refused with
  // 429.
  for (int attempt = 0; attempt < 4; ++attempt) EXPECT_EQ(timed(a, "wrong-password").first, 401) << attempt;
  EXPECT_EQ(timed(b, "wrong-password").first, 401);
  struct Case {
    const char* name;
    Client& client;
    double atLeast;  // seconds
  };
  // The order is part of the check, since each row adds a failure: the first is the 6th for the
  // e-mail and must take at least 1 s, the second is the 7th and must take at least 2 s.
  const Case slowed[] = {
      {"the 6th failure, from an address with four of its own", a, 1},
      {"the 7th failure, from an address with one of its own", b, 2},
  };
  for (const Case& c : slowed) {
    const auto [status, seconds] = timed(c.client, "wrong-password");
    EXPECT_EQ(status, 401) << c.name;
    EXPECT_GE(seconds, c.atLeast) << c.name;
  }
  // Addresses without failures of their own are not slowed, and add to the e-mail's count.
  for (std::size_t i = 2; i < from.size(); ++i) EXPECT_EQ(timed(*from[i], "wrong-password").first, 401) << i;
  // The three other addresses have added the 8th, 9th and 10th failure. This 11th one is the third
  // from its own address, so it is still below the limit of five.
  const auto [status, seconds] = timed(b, "wrong-password");
  EXPECT_EQ(status, 401);
  EXPECT_GE(seconds, 5) << "the 11th failure waits the longest";
  // The extra 15 s allow for the time the request itself takes on a loaded machine.
  EXPECT_LT(seconds, 5 + 15) << "and no longer";
  // The owner, without failures of its own, gets in without the wait.
  const auto [ownerStatus, ownerSeconds] = timed(client, "right-password");
  EXPECT_EQ(ownerStatus, 200);
  EXPECT_LT(ownerSeconds, 5);
}

TEST_F(Accounts, FailedLoginsAreLimitedPerAddress) {
  // A new e-mail each time keeps every pair of e-mail and address at one failure, far from its
  // limit of five. What the next request meets is the limit of twenty for the address as a whole.
  for (int attempt = 0; attempt < 20; ++attempt) {
    EXPECT_EQ(login("guess" + std::to_string(attempt) + "@example.org", "12345678").status, 401) << attempt;
  }
  EXPECT_EQ(login("fresh@example.org", "12345678").status, 429);
  // The same e-mail from another address is checked and gets 401, so the refusal above was about
  // the source.
  EXPECT_EQ(Client(server.port(), "127.0.0.2").post("login.php", {{"email", "fresh@example.org"}, {"password", "x"}})
                .status,
            401);
}

TEST_F(Accounts, OfSixtyGuessesAtOnceOnlyTheLimitAreChecked) {
  // One real account to guess at, with a password that none of the guesses match.
  registerConfirmed("Игрок", "guessed@example.org", "right-password");
  constexpr int guesses = 60;
  std::atomic<int> checked{0};
  std::atomic<int> limited{0};
  std::atomic<int> otherwise{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < guesses; ++i) {
    // The index is captured by value because the loop changes it while earlier threads are still
    // running. The counters are shared by reference and are atomic for that reason.
    threads.emplace_back([&, i] {
      // Each thread has its own client but the same source address, so all the guesses fall under
      // one limit.
      Client guesser(server.port());
      const int status =
          guesser.post("login.php", {{"email", "guessed@example.org"}, {"password", "guess-" + std::to_string(i)}})
              .status;
      (status == 401 ? checked : status == 429 ? limited : otherwise).fetch_add(1);
    });
  }
  for (auto& thread : threads) thread.join();
  // A 401 is a password that was checked: never more than the limit, and
  // fewer when the source's share of the hashes turns guesses away first.
  EXPECT_GE(checked.load(), 1);
  // Guesses must be counted before or while they are checked. If failures were counted only
  // afterwards, many of the sixty could start while the count still stood below five.
  EXPECT_LE(checked.load(), 5);
  EXPECT_EQ(limited.load(), guesses - checked.load());
  EXPECT_EQ(otherwise.load(), 0);
}

// The e-mail under a digest, the address as the source every per-address
// limit counts: an IPv6 address by its /64.
TEST(AccountsFailures, AreStoredUnderADigestOfTheEmailAndTheSourceOfTheAddress) {
  struct Case {
    const char* listen;
    const char* from;
    const char* stored;
  };
  // An IPv4 address is stored whole. The first 64 bits of ::1 are zero, so its source is written
  // as "::/64".
  const Case cases[] = {{"127.0.0.1", "127.0.0.1", "127.0.0.1"}, {"::1", "::1", "::/64"}};
  for (const Case& c : cases) {
    TempFolder folder;
    ServerProcess server(folder.path(), {"--address", c.listen});
    Client client(server.port(), c.from);
    // More than two thousand characters, with capitals, to show that the stored key does not grow
    // with what was typed.
    const std::string typed = "Very.Long." + std::string(2000, 'x') + "@Example.org";
    EXPECT_EQ(client.post("login.php", {{"email", typed}, {"password", "12345678"}}).status, 401) << c.from;
    Connection connection(server.database().string());
    Query query = connection.query("SELECT email, address FROM login_failures");
    ASSERT_TRUE(query.step()) << c.from;
    const std::string key = query.text(0);
    // 64 hexadecimal digits are a digest of 32 bytes.
    EXPECT_EQ(key.size(), 64u) << c.from;
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    EXPECT_EQ(query.text(1), c.stored) << c.from;
  }
}

// The median time of a few logins, each of which must succeed.
std::chrono::duration<double> medianLogin(Client& client, const std::string& email, const std::string& password) {
  std::vector<std::chrono::duration<double>> times;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const Reply reply = client.post("login.php", {{"email", email}, {"password", password}});
    times.push_back(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(reply.status, 200) << reply.body;
  }
  std::sort(times.begin(), times.end());
  // With five samples this is the third smallest, so one or two slow logins do not shift the
  // result.
  return times[times.size() / 2];
}

TEST(AccountsUnderLoad, ALoginFloodFromOneSourceLeavesOthersTheirShareOfTheHashes) {
  struct Case {
    const char* name;
    std::vector<std::string> flags;
  };
  // The first row keeps the default flags. The second raises the budget per minute so high that it
  // cannot be what turns the flood away, which leaves the limit on hashes running at once.
  const Case cases[] = {
      {"the budget of a minute", {}},
      {"the hashes at once alone", {"--password-checks-per-minute", "1000000"}},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    ServerProcess server(folder.path(), c.flags);
    Client honest(server.port(), "127.0.0.3");
    // The two accounts are registered from different addresses, so the honest player's share is
    // not touched by the flooding source.
    registerConfirmed(server, honest, "Игрок", "honest@example.org", "honest-password");
    {
      Client flooder(server.port(), "127.0.0.2");
      registerConfirmed(server, flooder, "Игрок", "flood@example.org", "flood-password");
    }
    // The baseline is taken on the same machine just before the flood, so the bound below adapts
    // to how fast hashing is here.
    const auto quiet = medianLogin(honest, "honest@example.org", "honest-password");

    // 64 connections of one source log in with their own right password, again and again.
    std::atomic<bool> stop{false};
    std::atomic<int> turnedAway{0};
    std::vector<std::thread> flood;
    for (int i = 0; i < 64; ++i) {
      flood.emplace_back([&] {
        Client client(server.port(), "127.0.0.2");
        while (!stop) {
          const int status =
              client.post("login.php", {{"email", "flood@example.org"}, {"password", "flood-password"}}).status;
          // A refused client pauses for 10 ms, so that the threads do not spend the machine's time
          // on refusals and distort the measurement.
          if (status == 429) {
            turnedAway.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }
      });
    }
    // Measuring starts once there have been 64 refusals, in whatever way they are spread over the
    // threads. After 30 s it goes on regardless, so a server that refuses nobody cannot hang the
    // test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (turnedAway.load() < 64 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool flooding = turnedAway.load() >= 64;
    const auto during = medianLogin(honest, "honest@example.org", "honest-password");
    stop = true;
    for (auto& thread : flood) thread.join();
    // Checked after the threads are joined: a fatal assertion returns at once, and destroying a
    // thread that is still joinable would end the whole program.
    ASSERT_TRUE(flooding) << c.name << ": waiting for the flood to be turned away";
    // A quiet median of 0.1 s allows up to 0.75 s during the flood. The fixed quarter second keeps
    // a very fast baseline from making the bound too tight.
    EXPECT_LT(during.count(), 5 * quiet.count() + 0.25)
        << c.name << ": " << during.count() << " s during the flood, " << quiet.count() << " s quiet";
  }
}

// What has expired is removed when the server starts (and hourly, which a
// test cannot wait for): each restart on a later clock shows what went.
class Removal : public ::testing::Test {
 protected:
  static constexpr std::int64_t START = 1'800'000'000'000;
  static constexpr std::int64_t DAY = 24 * 60 * 60 * 1000;

  // Stops the server while the clock, a member declared before it, still exists.
  ~Removal() override { server->stop(); }

  void restartAt(std::int64_t millis) {
    // The old server must be down before the time jumps, and the clock must be set before the new
    // one starts, because the removal at the start goes by that time. The folder stays the same,
    // so the data survives.
    server->stop();
    clock.set(millis);
    server = std::make_unique<ServerProcess>(folder.path());
  }
  Reply ask(const std::string& token, const std::string& path) {
    // A new client for each request, because a restart brings a new process whose port is asked
    // for again. The token is passed in separately and outlives the restart.
    Client client(server->port());
    client.token = token;
    return client.get(path);
  }
  std::string single(const std::string& sql) {
    Connection connection(server->database().string());
    Query query = connection.query(sql);
    // The first column of the first row as text, so a count comes back as "0". No row gives an
    // empty string.
    return query.step() ? query.text(0) : "";
  }
  // The removal runs beside the first requests: the value it leaves, or the last one seen in 20 s.
  std::string awaited(const std::string& sql, const std::string& expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string seen = single(sql);
    while (seen != expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      seen = single(sql);
    }
    return seen;
  }
  // Ordered by id, which is the order in which the accounts were made.
  std::string nicks() { return single("SELECT group_concat(nick, ',') FROM (SELECT nick FROM accounts ORDER BY id)"); }
  std::string resign(Player& player, std::int64_t matchId) {
    return player.client.post("match.php?id=" + std::to_string(matchId), {{"action", "resign"}}).body;
  }

  TempFolder folder;
  // Declared before the server, which must find the clock in the folder when it starts.
  ServerClock clock{folder.path(), START};
  std::unique_ptr<ServerProcess> server = std::make_unique<ServerProcess>(folder.path());
};

TEST_F(Removal, ExpiredRowsAndIdleGuestsGoWhileRegisteredPlayersAndTheirMatchesStay) {
  Player gone1(*server, "Ушедший");
  Player gone2(*server, "Пропавший");
  const std::int64_t goneMatch = startMatch(gone1, gone2).id;
  // Ends the match, since players of a running match are kept however long they are idle.
  resign(gone1, goneMatch);
  const Reply left = gone1.client.post("waiting.php", {{"action", "create"}, {"variant", "short"}});
  ASSERT_EQ(left.status, 200) << left.body;
  const json leftWaiting = left.data["waiting"]["id"];

  // This player begins as the guest "Временный". After the login below its client acts for
  // "Хозяин", and the guest account stays behind, idle and without a match.
  Player owner(*server, "Временный");
  registerConfirmed(*server, owner.client, "Хозяин", "owner@example.org", "12345678");
  const Reply loggedIn = owner.client.post("login.php", {{"email", "owner@example.org"}, {"password", "12345678"}});
  ASSERT_EQ(loggedIn.status, 200) << loggedIn.body;
  // Replaced before the match is started, so the match belongs to the registered account.
  owner.client.token = loggedIn.data["token"];
  // Leaves a failure in the database, so that finding none later shows a removal.
  EXPECT_EQ(owner.client.post("login.php", {{"email", "owner@example.org"}, {"password", "wrong-one"}}).status, 401);
  Player opponent(*server, "Соперник");
  const std::int64_t ownersMatch = startMatch(owner, opponent).id;
  resign(owner, ownersMatch);

  Player white(*server, "Белый");
  Player black(*server, "Чёрный");
  const std::int64_t runningMatch = startMatch(white, black).id;
  // This guest has no match and no registered opponent, so a request on the second day is what has
  // to save it.
  Player returning(*server, "Вернувшийся");
  Client newcomer(server->port());
  // A registration that is left unconfirmed, to see its link go.
  const std::string pendingLink = registerForLink(*server, newcomer, "Новичок", "new@example.org", "12345678");

  // One minute past a full day, so what was made at the start with a lifetime of a day has
  // expired.
  restartAt(START + DAY + 60'000);
  EXPECT_EQ(awaited("SELECT count(*) FROM waiting_games WHERE id = " + leftWaiting.dump(), "0"),
            "0") << "a waiting game a day old";
  // This and the next two counts are read once, without waiting. They rely on the removal having
  // reached these tables by the time the waiting game above is gone.
  EXPECT_EQ(single("SELECT count(*) FROM confirmations"), "0") << "links past their lifetime, used or not";
  EXPECT_EQ(single("SELECT count(*) FROM registrations"), "0") << "registrations past their link's lifetime";
  EXPECT_EQ(single("SELECT count(*) FROM login_failures"), "0");
  const Reply pending = Client(server->port()).get(pendingLink);
  // An expired link gets 410 while its row exists, as an earlier test shows. With the row removed
  // the server cannot tell it from a code that was never sent, hence 404.
  EXPECT_EQ(pending.status, 404);
  EXPECT_NE(pending.body.find("Такой ссылки нет"), std::string::npos) << pending.body;
  // Asked one day and one minute after the start. At the next restart, on day 31, that is 30 days
  // less a minute ago, just inside the limit for idle guests.
  EXPECT_EQ(ask(returning.client.token, "waiting.php?variant=short").status, 200);
  // The newest account is never removed: this one takes that place.
  Player newest(*server, "Поздний");
  // No guest has gone after one day, and "Новичок" is missing because an unconfirmed registration
  // does not become an account.
  EXPECT_EQ(nicks(), "Ушедший,Пропавший,Временный,Хозяин,Соперник,Белый,Чёрный,Вернувшийся,Поздний");

  // Guests that were last heard of at the start have now been idle for 31 days.
  restartAt(START + 31 * DAY);
  EXPECT_EQ(awaited("SELECT count(*) FROM accounts WHERE nick = 'Пропавший'", "0"), "0") << "idle guests";
  // A guest that asked something 30 days ago or later stays, and so do the
  // players of a running match and the opponents of a registered player.
  EXPECT_EQ(nicks(), "Хозяин,Соперник,Белый,Чёрный,Вернувшийся,Поздний");
  // The match between the two removed guests has gone with them.
  EXPECT_EQ(single("SELECT group_concat(id) FROM matches"),
            std::to_string(ownersMatch) + "," + std::to_string(runningMatch));
  // The token of a removed guest stops working, with a text that asks for a new login.
  const Reply removedGuest = ask(gone1.client.token, "waiting.php?variant=short");
  EXPECT_EQ(removedGuest.status, 401);
  EXPECT_EQ(removedGuest.data["error"], "Токен недействителен: войдите снова");
  for (const std::string& token : {owner.client.token, opponent.client.token}) {
    const Reply kept = ask(token, "match.php?id=" + std::to_string(ownersMatch));
    ASSERT_EQ(kept.status, 200) << kept.body;
    EXPECT_EQ(kept.data["match"]["status"], "finished");
    // Compared as a set because the test does not depend on who got which colour.
    EXPECT_EQ(std::set<std::string>({kept.data["match"]["white_nick"], kept.data["match"]["black_nick"]}),
              std::set<std::string>({"Хозяин", "Соперник"}));
  }
  // A month of silence has not ended the running match.
  EXPECT_EQ(ask(white.client.token, "match.php?id=" + std::to_string(runningMatch)).data["match"]["status"],
            "playing");
  // The registered account still accepts its password after a month.
  EXPECT_EQ(Client(server->port()).post("login.php", {{"email", "owner@example.org"}, {"password", "12345678"}})
                .status,
            200);
}

}  // namespace
}  // namespace selvary::server::testing
