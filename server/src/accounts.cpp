/*
 * Creates guest and registered accounts, confirms e-mail addresses, checks passwords and turns
 * bearer tokens back into accounts. Tokens and confirmation codes are handed out in the clear
 * once, while the database keeps their digests, so a lookup first digests what the client sent.
 * Each operation validates its input, does its slow hashing outside the write transaction, and
 * commits related rows together. Refusals are thrown as ApiError with the HTTP status and a text
 * for the player; a bad confirmation link instead gets a page of its own.
 */
#include "accounts.hpp"

#include "random.hpp"
#include "secrets.hpp"
#include "validation.hpp"

namespace selvary::server {

namespace {

const char* const NICK_RULE = "Ник должен быть от 1 до 24 символов, без управляющих знаков";
// One text for both an unknown address and a wrong password, so the reply does not tell which of
// them it was.
const char* const WRONG_LOGIN = "Неверный email или пароль";

// Returns the value validNick gives back, not the raw field, so callers should store this one.
std::string nickField(const json& body) {
  const auto nick = validNick(stringField(body, "nick"));
  if (!nick) throw ApiError(400, NICK_RULE);
  return *nick;
}

// Both callers hold a WriteTransaction, and the token is valid only once they commit. The clear
// token exists in the return value alone; it cannot be read back from the table.
std::string issueToken(Connection& connection, std::int64_t accountId, Millis now) {
  const std::string token = randomSecret();
  connection.query("INSERT INTO tokens (digest, account_id, created_at) VALUES (?, ?, ?)")
      .bind(1, secretDigest(token))
      .bind(2, accountId)
      .bind(3, now)
      .run();
  return token;
}

json sessionJson(const std::string& token, const std::string& nick, bool guest) {
  return json{{"token", token}, {"nick", nick}, {"guest", guest}};
}

// Checked against when the e-mail is unknown, so that both failures take as long.
const std::string& decoyHash() {
  // Hashed once, on first use, and kept for the life of the process. The secret behind it is
  // thrown away.
  static const std::string hash = hashPassword(randomSecret());
  return hash;
}

// The statement has to take the key as its first parameter and the time as its second, and return
// the count in column 0. The comparison in the callers' SQL is strict, so a failure exactly at
// since no longer counts.
int recentFailures(Connection& connection, const char* sql, const std::string& key, Millis since) {
  Query query = connection.query(sql);
  query.bind(1, key).bind(2, since);
  return query.step() ? static_cast<int>(query.integer(0)) : 0;
}

}  // namespace

// A missing field and a field of another type get the same 400, with the field's name in the text.
// An empty string passes; judging the content is up to the caller.
std::string stringField(const json& body, const char* name) {
  const auto found = body.find(name);
  if (found == body.end() || !found->is_string()) {
    throw ApiError(400, std::string("Неверный запрос: поле «") + name + "» должно быть строкой");
  }
  return found->get<std::string>();
}

// The account and its token are written in one transaction, so a guest account is not left without
// the token that is its sole way in.
json guestLogin(Services& services, const json& body) {
  const std::string nick = nickField(body);
  const Millis now = services.clock();
  auto connection = services.store.connect();
  WriteTransaction transaction(services.store, *connection);
  connection->query("INSERT INTO accounts (nick, guest, created_at) VALUES (?, 1, ?)").bind(1, nick).bind(2, now).run();
  // The id is taken as an argument, before issueToken inserts its own row and changes what
  // lastInsertId returns.
  const std::string token = issueToken(*connection, connection->lastInsertId(), now);
  transaction.commit();
  return sessionJson(token, nick, true);
}

json registerAccount(Services& services, const json& body) {
  const std::string nick = nickField(body);
  const auto email = validEmail(stringField(body, "email"));
  if (!email) throw ApiError(400, "Неверный адрес email");
  const std::string password = stringField(body, "password");
  const auto units = decodeUtf8(password);
  // The minimum is counted in UTF-16 units, the way JavaScript measures string length: a character
  // outside the basic plane counts as 2, so four emoji make 8. Text that is not valid UTF-8 is
  // refused here too. The maximum below is in bytes.
  if (!units || utf16Length(*units) < MIN_PASSWORD_UNITS) {
    throw ApiError(400, "Пароль должен быть не короче 8 символов");
  }
  if (password.size() > MAX_PASSWORD_BYTES) throw ApiError(400, "Пароль слишком длинный");

  // The slow hash runs before the write lock is taken.
  const std::string passwordHash = hashPassword(password);
  const std::string code = randomSecret();
  const Millis now = services.clock();

  auto connection = services.store.connect();
  WriteTransaction transaction(services.store, *connection);
  {
    // The look-up runs inside the write transaction, so no other registration can take the address
    // between this check and the insert. The inner block ends the SELECT before the writes begin.
    Query existing = connection->query("SELECT 1 FROM accounts WHERE email = ?");
    existing.bind(1, *email);
    if (existing.step()) throw ApiError(409, "Этот email уже зарегистрирован");
  }
  connection->query("INSERT INTO accounts (nick, guest, email, password_hash, created_at) VALUES (?, 0, ?, ?, ?)")
      .bind(1, nick)
      .bind(2, *email)
      .bind(3, passwordHash)
      .bind(4, now)
      .run();
  // Has to be read before the next insert, which would replace it with the id of the confirmation
  // row.
  const std::int64_t accountId = connection->lastInsertId();
  connection->query("INSERT INTO confirmations (digest, account_id, expires_at) VALUES (?, ?, ?)")
      .bind(1, secretDigest(code))
      .bind(2, accountId)
      .bind(3, now + CONFIRMATION_LIFETIME_MS)
      .run();

  // The link carries the clear code, of which the table has the digest. Nothing is put between the
  // two parts, so publicBase has to end with a slash.
  const std::string link = services.publicBase + "confirm.php?code=" + code;
  const std::string text = "Здравствуйте, " + nick +
                           "!\n\n"
                           "Вы зарегистрировались на игровом сервере «Сельвары».\n"
                           "Чтобы подтвердить адрес email, откройте ссылку:\n\n" +
                           link +
                           "\n\n"
                           "Ссылка действует 24 часа и открывается один раз.\n"
                           "Если вы не регистрировались, просто удалите это письмо.\n";
  const std::string message = composeMail("no-reply@selvary.invalid", *email, "Подтверждение email — Сельвары", text,
                                          now, randomSecret().substr(0, 24) + "@selvary.invalid");
  // Storing comes before the commit and sending after it: if storing throws, the account is not
  // committed, and no message goes out for an account that failed to commit.
  services.mailer.store(message, now);
  transaction.commit();
  services.mailer.send(message);
  return json{{"message", "Аккаунт создан, письмо со ссылкой отправлено на " + *email + "."}};
}

json login(Services& services, const json& body, const std::string& peer) {
  const std::string rawEmail = stringField(body, "email");
  const std::string password = stringField(body, "password");
  // A malformed address is not refused on its own; it goes on as typed, finds no account and ends
  // as an ordinary failed login.
  const std::string email = validEmail(rawEmail).value_or(rawEmail);
  const Millis now = services.clock();
  const Millis since = now - LOGIN_FAILURE_WINDOW_MS;

  auto connection = services.store.connect();
  std::optional<Account> account;
  std::string passwordHash;
  bool confirmed = false;
  {
    // The two counts and the account are read from one snapshot. The block closes it before the
    // slow password check, so no transaction stays open meanwhile, and before the write
    // transaction starts on the same connection.
    ReadTransaction snapshot(*connection);
    if (recentFailures(*connection, "SELECT count(*) FROM login_failures WHERE email = ? AND at > ?", email, since) >=
            LOGIN_FAILURES_PER_EMAIL ||
        recentFailures(*connection, "SELECT count(*) FROM login_failures WHERE address = ? AND at > ?", peer, since) >=
            LOGIN_FAILURES_PER_ADDRESS) {
      // Thrown before the password is looked at, so after five failures for an address in the
      // window even the right password gets 429. Such a refusal is not recorded and does not
      // prolong the wait.
      throw ApiError(429, "Слишком много неудачных попыток входа. Попробуйте через 15 минут");
    }
    Query query = connection->query(
        "SELECT id, nick, password_hash, confirmed FROM accounts WHERE email = ? AND guest = 0");
    query.bind(1, email);
    if (query.step()) {
      account = Account{query.integer(0), query.text(1), false};
      passwordHash = query.text(2);
      confirmed = query.integer(3) != 0;
    }
  }

  // The order matters: an overlong password is rejected before any hashing, and the hash is
  // checked before has_value so that an unknown address costs a check too. The last term keeps a
  // match against the decoy from ever counting as a login.
  const bool matches = password.size() <= MAX_PASSWORD_BYTES &&
                       passwordMatches(password, account ? passwordHash : decoyHash()) && account.has_value();
  WriteTransaction transaction(services.store, *connection);
  if (!matches) {
    connection->query("INSERT INTO login_failures (email, address, at) VALUES (?, ?, ?)")
        .bind(1, email)
        .bind(2, peer)
        .bind(3, now)
        .run();
    // Removes just the rows the counts above ignore. With now = 1,000,000 and a window of 900,000,
    // since is 100,000: a failure at 100,000 goes, one at 100,001 stays and counts.
    connection->query("DELETE FROM login_failures WHERE at <= ?").bind(1, since).run();
    // Committed before the throw, so that the failure stays recorded when the exception leaves the
    // function.
    transaction.commit();
    throw ApiError(401, WRONG_LOGIN);
  }
  // Comes after the password check, so this answer is given only to someone who knows the
  // password. It is not counted as a failure.
  if (!confirmed) throw ApiError(403, "Email ещё не подтверждён: откройте ссылку из письма");
  const std::string token = issueToken(*connection, account->id, now);
  transaction.commit();
  return sessionJson(token, account->nick, false);
}

// Works in a single pass over the input, so the ampersands it inserts are not escaped again: a<b&c
// becomes a&lt;b&amp;c. Both kinds of quotes are covered, and UTF-8 bytes pass through unchanged.
std::string escapeHtml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

// Escapes both arguments itself, so callers pass plain text, nicknames included; markup given here
// would be shown literally.
std::string confirmationPage(const std::string& title, const std::string& text) {
  return "<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\"><title>" + escapeHtml(title) +
         "</title></head>\n<body><h1>" + escapeHtml(title) + "</h1><p>" + escapeHtml(text) + "</p></body></html>\n";
}

}  // namespace

std::string confirmEmail(Services& services, const std::string& code) {
  const Millis now = services.clock();
  auto connection = services.store.connect();
  WriteTransaction transaction(services.store, *connection);
  // Looking the code up and marking it used happen in one write transaction, so two requests with
  // the same link cannot both succeed. Unknown, used and expired codes all find no row and get the
  // same page.
  Query query = connection->query(
      "SELECT c.account_id, a.nick FROM confirmations c JOIN accounts a ON a.id = c.account_id "
      "WHERE c.digest = ? AND c.used = 0 AND c.expires_at > ?");
  query.bind(1, secretDigest(code)).bind(2, now);
  if (!query.step()) {
    return confirmationPage("Ссылка недействительна",
                            "Ссылка устарела или уже была использована. Зарегистрируйтесь ещё раз или войдите, если "
                            "адрес уже подтверждён.");
  }
  const std::int64_t accountId = query.integer(0);
  const std::string nick = query.text(1);
  connection->query("UPDATE confirmations SET used = 1 WHERE digest = ?").bind(1, secretDigest(code)).run();
  connection->query("UPDATE accounts SET confirmed = 1 WHERE id = ?").bind(1, accountId).run();
  transaction.commit();
  return confirmationPage("Email подтверждён",
                          "Спасибо, " + nick + "! Теперь войдите в игре с этим email и паролем.");
}

std::int64_t authenticatedId(Services& services, Connection& connection, const std::string& authorization) {
  static constexpr std::string_view scheme = "Bearer ";
  // The <= also refuses a header that has the scheme but no token after it. The scheme is compared
  // case-sensitively.
  if (authorization.size() <= scheme.size() || authorization.compare(0, scheme.size(), scheme) != 0) {
    throw ApiError(401, "Нужно войти: запрос без токена");
  }
  const std::string digest = secretDigest(std::string_view(authorization).substr(scheme.size()));
  // The cache is keyed by digest, and a hit skips the database. Tokens that are not found are not
  // remembered, so a token issued later is seen at once.
  if (const auto known = services.tokens.accountOf(digest)) return *known;
  Query query = connection.query("SELECT account_id FROM tokens WHERE digest = ?");
  query.bind(1, digest);
  if (!query.step()) throw ApiError(401, "Токен недействителен: войдите снова");
  services.tokens.remember(digest, query.integer(0));
  return query.integer(0);
}

// The id may come from the cache, but the nickname and guest flag are read from the database on
// each call. A token whose account row is gone gets 401.
Account authenticate(Services& services, Connection& connection, const std::string& authorization) {
  const std::int64_t id = authenticatedId(services, connection, authorization);
  Query query = connection.query("SELECT nick, guest FROM accounts WHERE id = ?");
  query.bind(1, id);
  if (!query.step()) throw ApiError(401, "Токен недействителен: войдите снова");
  return Account{id, query.text(0), query.integer(1) != 0};
}

}  // namespace selvary::server
