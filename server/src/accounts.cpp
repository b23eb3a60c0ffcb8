#include "accounts.hpp"

#include <algorithm>
#include <filesystem>

#include "random.hpp"
#include "secrets.hpp"
#include "validation.hpp"

namespace selvary::server {

namespace {

const char* const NICK_RULE = "Ник должен быть от 1 до 24 символов, без управляющих знаков";
const char* const WRONG_LOGIN = "Неверный email или пароль";

std::string nickField(const json& body) {
  const auto nick = validNick(stringField(body, "nick"));
  if (!nick) throw ApiError(400, NICK_RULE);
  return *nick;
}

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
  static const std::string hash = hashPassword(randomSecret());
  return hash;
}

int recentFailures(Connection& connection, const char* sql, const std::string& key, Millis since) {
  Query query = connection.query(sql);
  query.bind(1, key).bind(2, since);
  return query.step() ? static_cast<int>(query.integer(0)) : 0;
}

std::string confirmationText(const std::string& nick, const std::string& link) {
  return "Здравствуйте, " + nick +
         "!\n\n"
         "Вы зарегистрировались на игровом сервере «Сельвары».\n"
         "Чтобы подтвердить адрес email, откройте ссылку:\n\n" +
         link +
         "\n\n"
         "Ссылка действует 24 часа и открывается один раз.\n"
         "Если вы не регистрировались, просто удалите это письмо.\n";
}

}  // namespace

bool AddressLimit::admit(const std::string& address, Millis now) {
  std::lock_guard guard(lock_);
  // Addresses that have gone quiet are forgotten once per window.
  if (now - lastSweep_ >= window_) {
    std::erase_if(events_, [&](const auto& entry) { return entry.second.back() <= now - window_; });
    lastSweep_ = now;
  }
  auto& times = events_[address];
  while (!times.empty() && times.front() <= now - window_) times.pop_front();
  if (times.size() >= limit_) {
    if (times.empty()) events_.erase(address);
    return false;
  }
  times.push_back(now);
  return true;
}

json guestLogin(Services& services, const json& body, const std::string& peer) {
  const std::string nick = nickField(body);
  const Millis now = services.clock();
  if (!services.guestLogins.admit(peer, now)) {
    throw ApiError(429, "Слишком много гостевых входов с вашего адреса. Попробуйте позже");
  }
  auto connection = services.store.connect();
  WriteTransaction transaction(services.store, *connection);
  connection->query("INSERT INTO accounts (nick, guest, created_at) VALUES (?, 1, ?)").bind(1, nick).bind(2, now).run();
  const std::string token = issueToken(*connection, connection->lastInsertId(), now);
  transaction.commit();
  return sessionJson(token, nick, true);
}

SlowStep registerAccount(Services& services, const json& body, const std::string& peer) {
  const std::string nick = nickField(body);
  const auto email = validEmail(stringField(body, "email"));
  if (!email) throw ApiError(400, "Неверный адрес email");
  const std::string password = stringField(body, "password");
  const auto units = decodeUtf8(password);
  if (!units || utf16Length(*units) < MIN_PASSWORD_UNITS) {
    throw ApiError(400, "Пароль должен быть не короче 8 символов");
  }
  if (password.size() > MAX_PASSWORD_BYTES) throw ApiError(400, "Пароль слишком длинный");
  if (!services.registrations.admit(peer, services.clock())) {
    throw ApiError(429, "Слишком много регистраций с вашего адреса. Попробуйте позже");
  }
  const auto refuseTaken = [email = *email](Connection& connection) {
    Query existing = connection.query("SELECT id, confirmed FROM accounts WHERE email = ?");
    existing.bind(1, email);
    if (!existing.step()) return std::optional<std::int64_t>();
    if (existing.integer(1) != 0) throw ApiError(409, "Этот email уже зарегистрирован");
    return std::optional<std::int64_t>(existing.integer(0));
  };
  // A confirmed address is refused before any hash is spent on it.
  refuseTaken(*services.store.connect());

  return SlowStep{std::chrono::milliseconds(0), [&services, nick, email = *email, password, refuseTaken] {
    const std::string passwordHash = hashPassword(password);
    const std::string code = randomSecret();
    const Millis now = services.clock();
    const std::string message =
        composeMail("no-reply@selvary.invalid", email, "Подтверждение email — Сельвары",
                    confirmationText(nick, services.publicBase + "confirm.php?code=" + code), now,
                    randomSecret().substr(0, 24) + "@selvary.invalid");
    // A place in the mail queue is taken before anything is written, so that no account waits for a mail never sent.
    auto place = services.mailer.reserve();
    if (!place) throw ApiError(503, "Сервер перегружен: письмо сейчас не отправить, попробуйте ещё раз через минуту");
    // The file reaches the disk before the account exists, with no lock held.
    const std::filesystem::path stored = services.mailer.store(message, now);
    try {
      auto connection = services.store.connect();
      WriteTransaction transaction(services.store, *connection);
      // An address never confirmed is taken over by its new registration:
      // new nick and password, and the old link no longer works.
      std::optional<std::int64_t> accountId = refuseTaken(*connection);
      if (accountId) {
        connection->query("UPDATE accounts SET nick = ?, password_hash = ?, created_at = ? WHERE id = ?")
            .bind(1, nick)
            .bind(2, passwordHash)
            .bind(3, now)
            .bind(4, *accountId)
            .run();
        connection->query("DELETE FROM confirmations WHERE account_id = ?").bind(1, *accountId).run();
      } else {
        connection
            ->query("INSERT INTO accounts (nick, guest, email, password_hash, created_at) VALUES (?, 0, ?, ?, ?)")
            .bind(1, nick)
            .bind(2, email)
            .bind(3, passwordHash)
            .bind(4, now)
            .run();
        accountId = connection->lastInsertId();
      }
      connection->query("INSERT INTO confirmations (digest, account_id, expires_at) VALUES (?, ?, ?)")
          .bind(1, secretDigest(code))
          .bind(2, *accountId)
          .bind(3, now + CONFIRMATION_LIFETIME_MS)
          .run();
      transaction.commit();
    } catch (...) {
      std::error_code ignored;
      std::filesystem::remove(stored, ignored);
      throw;
    }
    services.mailer.send(std::move(*place), stored, message);
    return json{{"message", "Аккаунт создан, письмо со ссылкой отправлено на " + email + "."}};
  }};
}

SlowStep login(Services& services, const json& body, const std::string& peer) {
  const std::string rawEmail = stringField(body, "email");
  const std::string password = stringField(body, "password");
  const std::string email = validEmail(rawEmail).value_or(rawEmail);
  // Failures are kept under a digest: any text typed as the address has one short key.
  const std::string emailKey = secretDigest(email);
  const Millis now = services.clock();
  const Millis since = now - LOGIN_FAILURE_WINDOW_MS;

  // The attempt counts as a failure from before its hash is checked, in the
  // transaction that checks the limits: parallel guesses cannot slip past them.
  auto connection = services.store.connect();
  WriteTransaction transaction(services.store, *connection);
  connection->query("DELETE FROM login_failures WHERE at <= ?").bind(1, since).run();
  int fromHere = 0;
  {
    Query query = connection->query(
        "SELECT count(*) FROM login_failures WHERE email = ? AND address = ? AND at > ?");
    query.bind(1, emailKey).bind(2, peer).bind(3, since);
    if (query.step()) fromHere = static_cast<int>(query.integer(0));
  }
  if (fromHere >= LOGIN_FAILURES_PER_EMAIL_AND_ADDRESS ||
      recentFailures(*connection, "SELECT count(*) FROM login_failures WHERE address = ? AND at > ?", peer, since) >=
          LOGIN_FAILURES_PER_ADDRESS) {
    throw ApiError(429, "Слишком много неудачных попыток входа. Попробуйте через 15 минут");
  }
  const int forEmail =
      recentFailures(*connection, "SELECT count(*) FROM login_failures WHERE email = ? AND at > ?", emailKey, since);
  connection->query("INSERT INTO login_failures (email, address, at) VALUES (?, ?, ?)")
      .bind(1, emailKey)
      .bind(2, peer)
      .bind(3, now)
      .run();
  std::optional<Account> account;
  std::string passwordHash;
  bool confirmed = false;
  {
    Query query = connection->query(
        "SELECT id, nick, password_hash, confirmed FROM accounts WHERE email = ? AND guest = 0");
    query.bind(1, email);
    if (query.step()) {
      account = Account{query.integer(0), query.text(1), false};
      passwordHash = query.text(2);
      confirmed = query.integer(3) != 0;
    }
  }
  transaction.commit();

  const auto wait = std::min<std::chrono::milliseconds>(
      std::chrono::seconds(std::max(0, forEmail - LOGIN_FAILURES_BEFORE_SLOWING + 1)), LONGEST_LOGIN_WAIT);
  return SlowStep{wait, [&services, password, emailKey, peer, account, passwordHash, confirmed] {
    const bool matches = password.size() <= MAX_PASSWORD_BYTES &&
                         passwordMatches(password, account ? passwordHash : decoyHash()) && account.has_value();
    if (!matches) throw ApiError(401, WRONG_LOGIN);
    const Millis now = services.clock();
    auto connection = services.store.connect();
    WriteTransaction transaction(services.store, *connection);
    // The right password clears this address's failures for the account, the attempt's own included.
    connection->query("DELETE FROM login_failures WHERE email = ? AND address = ?").bind(1, emailKey).bind(2, peer).run();
    if (!confirmed) {
      transaction.commit();
      throw ApiError(403, "Email ещё не подтверждён: откройте ссылку из письма");
    }
    const std::string token = issueToken(*connection, account->id, now);
    transaction.commit();
    return sessionJson(token, account->nick, false);
  }};
}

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

std::string confirmationPage(const std::string& title, const std::string& text) {
  return "<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\"><title>" + escapeHtml(title) +
         "</title></head>\n<body><h1>" + escapeHtml(title) + "</h1><p>" + escapeHtml(text) + "</p></body></html>\n";
}

}  // namespace

ConfirmationPage confirmEmail(Services& services, const std::string& code) {
  const auto refused = [](int status, const std::string& text) {
    return ConfirmationPage{status, confirmationPage("Ссылка недействительна", text)};
  };
  const bool wellFormed = code.size() == 64 && std::all_of(code.begin(), code.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
  if (!wellFormed) return refused(400, "Ссылка повреждена: откройте её из письма целиком.");
  const Millis now = services.clock();
  auto connection = services.store.connect();
  WriteTransaction transaction(services.store, *connection);
  Query query = connection->query(
      "SELECT c.account_id, a.nick, c.used, c.expires_at FROM confirmations c JOIN accounts a ON a.id = c.account_id "
      "WHERE c.digest = ?");
  query.bind(1, secretDigest(code));
  if (!query.step()) {
    return refused(404,
                   "Такой ссылки нет. Если вы регистрировались с этим адресом ещё раз, откройте ссылку из нового "
                   "письма.");
  }
  if (query.integer(2) != 0 || query.integer(3) <= now) {
    return refused(410,
                   "Ссылка устарела или уже была использована. Зарегистрируйтесь ещё раз или войдите, если "
                   "адрес уже подтверждён.");
  }
  const std::int64_t accountId = query.integer(0);
  const std::string nick = query.text(1);
  connection->query("UPDATE confirmations SET used = 1 WHERE digest = ?").bind(1, secretDigest(code)).run();
  connection->query("UPDATE accounts SET confirmed = 1 WHERE id = ?").bind(1, accountId).run();
  transaction.commit();
  return ConfirmationPage{200, confirmationPage("Email подтверждён",
                                                "Спасибо, " + nick + "! Теперь войдите в игре с этим email и паролем.")};
}

std::int64_t authenticatedId(Services& services, Connection& connection, const std::string& authorization) {
  static constexpr std::string_view scheme = "Bearer ";
  if (authorization.size() <= scheme.size() || authorization.compare(0, scheme.size(), scheme) != 0) {
    throw ApiError(401, "Нужно войти: запрос без токена");
  }
  const std::string digest = secretDigest(std::string_view(authorization).substr(scheme.size()));
  if (const auto known = services.tokens.accountOf(digest)) return *known;
  std::int64_t accountId = 0;
  Millis seenAt = 0;
  {
    Query query = connection.query(
        "SELECT t.account_id, a.seen_at FROM tokens t JOIN accounts a ON a.id = t.account_id WHERE t.digest = ?");
    query.bind(1, digest);
    if (!query.step()) throw ApiError(401, "Токен недействителен: войдите снова");
    accountId = query.integer(0);
    seenAt = query.integer(1);
  }
  // Known tokens skip this lookup for a while, so an account in use comes here often enough.
  const Millis now = services.clock();
  if (now - seenAt >= ACCOUNT_SEEN_STEP_MS) {
    WriteTransaction transaction(services.store, connection);
    connection.query("UPDATE accounts SET seen_at = ? WHERE id = ?").bind(1, now).bind(2, accountId).run();
    transaction.commit();
  }
  services.tokens.remember(digest, accountId);
  return accountId;
}

Account authenticate(Services& services, Connection& connection, const std::string& authorization) {
  const std::int64_t id = authenticatedId(services, connection, authorization);
  Query query = connection.query("SELECT nick, guest FROM accounts WHERE id = ?");
  query.bind(1, id);
  if (!query.step()) throw ApiError(401, "Токен недействителен: войдите снова");
  return Account{id, query.text(0), query.integer(1) != 0};
}

}  // namespace selvary::server
