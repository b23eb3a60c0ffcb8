/*
 * Creates accounts and bearer tokens from guest logins, registrations, confirmed links and logins,
 * and finds the account behind a token. Input checks and limits by address run at once, while
 * password hashing and the writes that depend on it are returned as a step for the caller to run
 * later. A registration is first a row of its own plus a mailed code; confirming it takes both the
 * code and its password and turns the row into an account. Time passes before a step runs, so the
 * registration and confirmation steps repeat their lookups inside the write transaction. Steps
 * hold Services by reference, which must therefore outlive them.
 */
#include "accounts.hpp"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <variant>

#include "random.hpp"
#include "secrets.hpp"
#include "validation.hpp"

namespace selvary::server {

namespace {

const char* const NICK_RULE = "Ник должен быть от 1 до 24 символов, без управляющих знаков";
const char* const WRONG_LOGIN = "Неверный email или пароль";

// Returns the nick as validNick gives it back, which is what gets stored, and answers 400 for one
// it rejects.
std::string nickField(const json& body) {
  const auto nick = validNick(stringField(body, "nick"));
  if (!nick) throw ApiError(400, NICK_RULE);
  return *nick;
}

// Only the digest is stored, so the returned string is the one copy of the token. It becomes valid
// when the caller commits the transaction this runs in.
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

// `sql` must be a count that takes the key as its first parameter and the start of the window as
// its second.
int recentFailures(Connection& connection, const char* sql, const std::string& key, Millis since) {
  Query query = connection.query(sql);
  query.bind(1, key).bind(2, since);
  return query.step() ? static_cast<int>(query.integer(0)) : 0;
}

std::string confirmationText(const std::string& nick, const std::string& link) {
  return "Здравствуйте!\n\n"
         "На игровом сервере «Сельвары» с этим адресом email зарегистрировался игрок «" +
         nick +
         "».\n"
         "Если это были вы, откройте ссылку и введите пароль, который вы выбрали при регистрации:\n\n" +
         link +
         "\n\n"
         "Ссылка действует 24 часа.\n"
         "Если вы не регистрировались под ником «" +
         nick + "», не обращайте внимания на это письмо: без пароля этой регистрации адрес не подтвердить.\n";
}

// Called twice for a registration: before hashing, to refuse early, and again inside the write
// transaction, where the answer decides. Guest accounts do not count.
void refuseConfirmed(Connection& connection, const std::string& email) {
  Query existing = connection.query("SELECT 1 FROM accounts WHERE email = ? AND guest = 0");
  existing.bind(1, email);
  if (existing.step()) throw ApiError(409, "Этот email уже зарегистрирован");
}

// A login's failure row, written before its password is checked. An attempt
// whose password was never checked (refused by a full pool, or dropped at a
// stop) is no failure: its row goes when the attempt is let go unchecked.
class LoginAttempt {
 public:
  LoginAttempt(Store& store, std::int64_t failureId) : store_(store), failureId_(failureId) {}
  // Opens its own connection and transaction, because the one that wrote the row has been
  // committed by then. Errors are logged and kept inside, since an exception leaving a destructor
  // would end the program.
  ~LoginAttempt() {
    if (checked) return;
    try {
      auto connection = store_.connect();
      WriteTransaction transaction(store_, *connection);
      forget(*connection);
      transaction.commit();
    } catch (const std::exception& error) {
      std::cerr << "selvary-server: " << error.what() << '\n';
    }
  }
  // Not copyable, since a copy would delete the row a second time. Copies of a step share one
  // attempt through a shared_ptr, and the row goes with the last of them.
  LoginAttempt(const LoginAttempt&) = delete;
  LoginAttempt& operator=(const LoginAttempt&) = delete;

  // Removes the row in the caller's transaction.
  void forget(Connection& connection) const {
    connection.query("DELETE FROM login_failures WHERE id = ?").bind(1, failureId_).run();
  }
  // Set once the password check has returned, whatever its result. If the check throws, it stays
  // false and the row is removed.
  bool checked = false;

 private:
  Store& store_;
  std::int64_t failureId_;
};

}  // namespace

// The allowance refills evenly with time and stops at burst_. With burst_ 10 and 0.001 per
// millisecond, a source that had 2 left has 7 after 5000 ms, and 10 after 8000 ms or more.
double AddressLimit::leftAt(const Allowance& allowance, Millis now) const {
  return std::min<double>(burst_, allowance.left + static_cast<double>(now - allowance.at) * perMilli_);
}

// A source whose allowance is whole again is as good as a new one.
void AddressLimit::forgetRefilled(Millis now) {
  std::erase_if(allowances_, [&](const auto& entry) { return leftAt(entry.second, now) >= burst_; });
  lastSweep_ = now;
}

// Takes one unit from the source's allowance, or returns false when less than a whole one is left.
// A burst of 0 refuses everyone.
bool AddressLimit::admit(const std::string& source, Millis now) {
  if (burst_ == 0) return false;
  std::lock_guard guard(lock_);
  // Sources gone quiet are forgotten once an hour.
  if (now - lastSweep_ >= 60 * 60 * 1000) forgetRefilled(now);
  auto found = allowances_.find(source);
  if (found == allowances_.end()) {
    // A full table is swept at most once a second, however many newcomers knock.
    if (allowances_.size() >= maxSources_ && now - lastSweep_ >= 1000) forgetRefilled(now);
    // If the sweep freed nothing, the first entry in the map's order makes room, so the table does
    // not grow past maxSources_.
    if (allowances_.size() >= maxSources_) allowances_.erase(allowances_.begin());
    found = allowances_.emplace(source, Allowance{static_cast<double>(burst_), now}).first;
  }
  Allowance& allowance = found->second;
  // The refill is written back even when the call is then refused, so fractions add up: 0.4 now
  // and 0.6 earned later admit the next call.
  allowance.left = leftAt(allowance, now);
  allowance.at = now;
  if (allowance.left < 1) return false;
  allowance.left -= 1;
  return true;
}

// Gives the place back. The entry is erased at zero, so the map holds only sources with a check in
// progress or waiting. A ticket refers to its share and must not outlive it.
HashingShare::Ticket::~Ticket() {
  std::lock_guard guard(share_.lock_);
  const auto held = share_.held_.find(source_);
  if (--held->second == 0) share_.held_.erase(held);
}

std::shared_ptr<HashingShare::Ticket> HashingShare::admit(const std::string& source, Millis now) {
  std::lock_guard guard(lock_);
  // Creates an entry of 0 for a new source, which is why the refusal below has to erase it again:
  // no ticket would exist to do so.
  int& held = held_[source];
  // Tested before begun_, so a source refused for having too many checks at once uses up nothing
  // of its allowance per minute.
  if (held >= HASHES_AT_ONCE) {
    throw ApiError(429, "С вашего адреса уже проверяются пароли: дождитесь ответа и попробуйте снова");
  }
  if (!begun_.admit(source, now)) {
    if (held == 0) held_.erase(source);
    throw ApiError(429, "Слишком много проверок пароля с вашего адреса за минуту. Попробуйте через минуту");
  }
  // Counted under the same lock as the test above, so two requests at the same moment cannot both
  // take the last place.
  ++held;
  return std::make_shared<Ticket>(*this, source);
}

json guestLogin(Services& services, const json& body, const std::string& peer) {
  const std::string nick = nickField(body);
  const Millis now = services.clock();
  // Asked after the nick has been checked, so a malformed request does not use up the address's
  // allowance.
  if (!services.guestLogins.admit(peer, now)) {
    throw ApiError(429, "Слишком много гостевых входов с вашего адреса. Попробуйте позже");
  }
  auto connection = services.store.connect();
  // The account and its token are written in one transaction, so a guest account does not appear
  // without the token that is the only way into it.
  WriteTransaction transaction(services.store, *connection);
  connection->query("INSERT INTO accounts (nick, guest, created_at) VALUES (?, 1, ?)").bind(1, nick).bind(2, now).run();
  const std::string token = issueToken(*connection, connection->lastInsertId(), now);
  transaction.commit();
  return sessionJson(token, nick, true);
}

// Checks run from cheap to costly: fields, then the address's allowance, then the database, then a
// place for hashing. The hash, the mail and the write are left to the returned step.
SlowStep registerAccount(Services& services, const json& body, const std::string& peer) {
  const std::string nick = nickField(body);
  const auto email = validEmail(stringField(body, "email"));
  if (!email) throw ApiError(400, "Неверный адрес email");
  const std::string password = stringField(body, "password");
  const auto units = decodeUtf8(password);
  // The minimum is counted in UTF-16 units and the maximum below in bytes: eight Cyrillic letters
  // are 8 units but 16 bytes. Text that is not valid UTF-8 gets the same refusal as a short
  // password.
  if (!units || utf16Length(*units) < MIN_PASSWORD_UNITS) {
    throw ApiError(400, "Пароль должен быть не короче 8 символов");
  }
  if (password.size() > MAX_PASSWORD_BYTES) throw ApiError(400, "Пароль слишком длинный");
  if (!services.registrations.admit(peer, services.clock())) {
    throw ApiError(429, "Слишком много регистраций с вашего адреса. Попробуйте позже");
  }
  // A confirmed address is refused before any hash is spent on it.
  refuseConfirmed(*services.store.connect(), *email);
  // Taken last, so that requests refused above do not occupy a hashing place.
  auto place = services.hashing.admit(peer, services.clock());

  // The step holds the source's place until it is let go.
  return SlowStep{std::chrono::milliseconds(0), [&services, nick, email = *email, password, place] {
    const std::string passwordHash = hashPassword(password);
    // The plain code goes into the mail alone; the table gets its digest, so a link cannot be
    // rebuilt from the database.
    const std::string code = randomSecret();
    const Millis now = services.clock();
    const std::string message =
        composeMail("no-reply@selvary.invalid", email, "Подтверждение email — Сельвары",
                    confirmationText(nick, services.publicBase + "confirm.php?code=" + code), now,
                    randomSecret().substr(0, 24) + "@selvary.invalid");
    // A place in the mail queue is taken before anything is written, so that no registration waits for a mail
    // never sent.
    auto mailPlace = services.mailer.reserve();
    if (!mailPlace) {
      throw ApiError(503, "Сервер перегружен: письмо сейчас не отправить, попробуйте ещё раз через минуту");
    }
    // The file reaches the disk before the registration exists, with no lock held.
    const std::filesystem::path stored = services.mailer.store(message, now);
    // From here a failure must not leave the stored message behind, as its link would lead to no
    // registration. An error while removing the file is ignored so that the original exception
    // reaches the caller.
    try {
      auto connection = services.store.connect();
      WriteTransaction transaction(services.store, *connection);
      // The address may have been confirmed while the password was being hashed, so it is checked
      // again where no other writer can come between the check and the insert.
      refuseConfirmed(*connection, email);
      // Beside any other registration of the address: each is confirmed only with its own password.
      connection
          ->query("INSERT INTO registrations (digest, email, nick, password_hash, created_at, expires_at) "
                  "VALUES (?, ?, ?, ?, ?, ?)")
          .bind(1, secretDigest(code))
          .bind(2, email)
          .bind(3, nick)
          .bind(4, passwordHash)
          .bind(5, now)
          .bind(6, now + CONFIRMATION_LIFETIME_MS)
          .run();
      transaction.commit();
    } catch (...) {
      std::error_code ignored;
      std::filesystem::remove(stored, ignored);
      throw;
    }
    // Sent after the commit, so the link already works when the message arrives.
    services.mailer.send(std::move(*mailPlace), stored, message);
    return json{{"message", "Аккаунт создан, письмо со ссылкой отправлено на " + email + "."}};
  }};
}

// Counts failures, records this attempt as one and reads the stored hash in a single transaction,
// then returns a step that checks the password after a wait. Refusals by the limits are thrown
// here; a wrong password is reported by the step.
SlowStep login(Services& services, const json& body, const std::string& peer) {
  const std::string rawEmail = stringField(body, "email");
  const std::string password = stringField(body, "password");
  // An address that fails validation is used as typed. It goes through the same limits and ends as
  // a wrong login, not as a 400.
  const std::string email = validEmail(rawEmail).value_or(rawEmail);
  // Failures are kept under a digest: any text typed as the address has one short key.
  const std::string emailKey = secretDigest(email);
  const Millis now = services.clock();
  const Millis since = now - LOGIN_FAILURE_WINDOW_MS;

  // The attempt counts as a failure from before its hash is checked, in the
  // transaction that checks the limits: parallel guesses cannot slip past them.
  auto connection = services.store.connect();
  WriteTransaction transaction(services.store, *connection);
  // Rows are dropped at `since` or earlier and counted when later than it, so the two conditions
  // share one boundary and an old row cannot count.
  connection->query("DELETE FROM login_failures WHERE at <= ?").bind(1, since).run();
  int fromHere = 0;
  {
    Query query = connection->query(
        "SELECT count(*) FROM login_failures WHERE email = ? AND address = ? AND at > ?");
    query.bind(1, emailKey).bind(2, peer).bind(3, since);
    if (query.step()) fromHere = static_cast<int>(query.integer(0));
  }
  // Two limits refuse outright: failures for this e-mail from this address, and failures from this
  // address for any e-mail. Failures for the e-mail from other addresses do not lock its owner
  // out; they can only lengthen the wait below.
  if (fromHere >= LOGIN_FAILURES_PER_EMAIL_AND_ADDRESS ||
      recentFailures(*connection, "SELECT count(*) FROM login_failures WHERE address = ? AND at > ?", peer, since) >=
          LOGIN_FAILURES_PER_ADDRESS) {
    throw ApiError(429, "Слишком много неудачных попыток входа. Попробуйте через 15 минут");
  }
  const int forEmail =
      recentFailures(*connection, "SELECT count(*) FROM login_failures WHERE email = ? AND at > ?", emailKey, since);
  // Comes before the insert, so an attempt refused here leaves no failure row.
  auto place = services.hashing.admit(peer, now);
  connection->query("INSERT INTO login_failures (email, address, at) VALUES (?, ?, ?)")
      .bind(1, emailKey)
      .bind(2, peer)
      .bind(3, now)
      .run();
  // Read before any other insert on this connection, since it names the last row inserted.
  const std::int64_t failureId = connection->lastInsertId();
  std::optional<Account> account;
  std::string passwordHash;
  {
    Query query = connection->query("SELECT id, nick, password_hash FROM accounts WHERE email = ? AND guest = 0");
    query.bind(1, email);
    if (query.step()) {
      account = Account{query.integer(0), query.text(1), false};
      passwordHash = query.text(2);
    }
  }
  // Without an account the newest registration of the address answers, so
  // that its owner learns that the link is still to be opened.
  bool pending = false;
  // Expired registrations are left out with the same boundary that registrationOf uses: at
  // expires_at itself the registration is already over.
  if (!account) {
    Query query = connection->query(
        "SELECT password_hash FROM registrations WHERE email = ? AND expires_at > ? ORDER BY created_at DESC LIMIT 1");
    query.bind(1, email).bind(2, now);
    if (query.step()) {
      pending = true;
      passwordHash = query.text(0);
    }
  }
  transaction.commit();
  // Made once committed: letting it go unchecked writes.
  auto attempt = std::make_shared<LoginAttempt>(services.store, failureId);

  // An address with no recent failure for this e-mail does not wait at all. Otherwise the wait
  // grows by a second per failure, counted over all addresses and without this attempt: as many as
  // LOGIN_FAILURES_BEFORE_SLOWING give 1 s, two more give 3 s, up to LONGEST_LOGIN_WAIT.
  const auto wait = fromHere == 0 ? std::chrono::milliseconds(0)
                                  : std::min<std::chrono::milliseconds>(
                                        std::chrono::seconds(std::max(0, forEmail - LOGIN_FAILURES_BEFORE_SLOWING + 1)),
                                        LONGEST_LOGIN_WAIT);
  // The step holds the source's place until it is let go.
  return SlowStep{wait, [&services, password, account, passwordHash, pending, place, attempt] {
    const bool known = account || pending;
    // The order matters. An overlong password is rejected without being hashed, and `known` comes
    // last so that the hash is also computed for an unknown e-mail.
    const bool matches = password.size() <= MAX_PASSWORD_BYTES &&
                         passwordMatches(password, known ? passwordHash : decoyHash()) && known;
    attempt->checked = true;
    if (!matches) throw ApiError(401, WRONG_LOGIN);
    const Millis now = services.clock();
    auto connection = services.store.connect();
    WriteTransaction transaction(services.store, *connection);
    // Only this attempt was no failure: others still in flight, or made before, stay counted.
    attempt->forget(*connection);
    // The password fits a registration that is not confirmed yet. The commit has to precede the
    // throw, or the removal of the failure row would be lost.
    if (!account) {
      transaction.commit();
      throw ApiError(403, "Email ещё не подтверждён: откройте ссылку из письма");
    }
    const std::string token = issueToken(*connection, account->id, now);
    transaction.commit();
    return sessionJson(token, account->nick, false);
  }};
}

// Makes text fit for both element content and quoted attribute values, as both kinds of quote are
// replaced. It works in one pass, so it must be applied once: a second call would escape the
// ampersands of the first.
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

// Escapes the title itself, so callers pass plain text. The body is left open for the caller to
// close.
std::string pageHead(const std::string& title) {
  return "<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\"><title>" + escapeHtml(title) +
         "</title></head>\n<body><h1>" + escapeHtml(title) + "</h1>";
}

ConfirmationPage textPage(int status, const std::string& title, const std::string& text) {
  return ConfirmationPage{status, pageHead(title) + "<p>" + escapeHtml(text) + "</p></body></html>\n"};
}

// The one field the page asks for: the password chosen at this registration.
ConfirmationPage passwordForm(int status, const std::string& code, const std::string& nick, const std::string& text) {
  return ConfirmationPage{
      status, pageHead("Подтверждение email") + "<p>" + escapeHtml(text) + "</p>\n<p>Регистрация игрока «" +
                  escapeHtml(nick) +
                  "». Введите пароль, который вы выбрали при этой регистрации.</p>\n"
                  "<form method=\"post\" action=\"confirm.php?code=" +
                  code +
                  "\" accept-charset=\"utf-8\"><label>Пароль <input type=\"password\" name=\"password\" "
                  "required autocomplete=\"current-password\"></label> <button type=\"submit\">Подтвердить</button>"
                  "</form></body></html>\n"};
}

ConfirmationPage refusedLink(int status, const std::string& text) {
  return textPage(status, "Ссылка недействительна", text);
}

// Exactly 64 lowercase hex digits. A link cut short or changed by a mail program is refused here,
// before any digest or query.
bool wellFormedCode(const std::string& code) {
  return code.size() == 64 && std::all_of(code.begin(), code.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

struct Registration {
  std::string email;
  std::string nick;
  std::string passwordHash;
  // Copied into the confirmations row later, so that a used link is remembered until the moment it
  // would have expired.
  Millis expiresAt = 0;
};

// The registration of a link, or the page that refuses the link.
std::variant<Registration, ConfirmationPage> registrationOf(Services& services, Connection& connection,
                                                            const std::string& code) {
  if (!wellFormedCode(code)) return refusedLink(400, "Ссылка повреждена: откройте её из письма целиком.");
  const std::string digest = secretDigest(code);
  Query query =
      connection.query("SELECT email, nick, password_hash, expires_at FROM registrations WHERE digest = ?");
  query.bind(1, digest);
  if (query.step()) {
    // The expired row itself is left in place; this function only reads, which lets the form page
    // use it without a write transaction.
    if (query.integer(3) <= services.clock()) {
      return refusedLink(410, "Ссылка устарела. Зарегистрируйтесь ещё раз.");
    }
    return Registration{query.text(0), query.text(1), query.text(2), query.integer(3)};
  }
  // Reached when the registration is gone. A row here means that this very link was used; a link
  // voided by another registration of the same address has none and gets the 404 below.
  Query used = connection.query("SELECT 1 FROM confirmations WHERE digest = ? AND used = 1");
  used.bind(1, digest);
  if (used.step()) {
    return refusedLink(410, "Ссылка уже была использована: адрес подтверждён, войдите в игре с этим email и паролем.");
  }
  return refusedLink(404,
                     "Такой ссылки нет или она больше не действует. Если адрес уже подтверждён, войдите в игре; "
                     "если нет, зарегистрируйтесь ещё раз.");
}

}  // namespace

// Only shows the form: opening the link changes nothing, and the address is confirmed when the
// password is sent back.
ConfirmationPage confirmationForm(Services& services, const std::string& code) {
  auto found = registrationOf(services, *services.store.connect(), code);
  if (auto* page = std::get_if<ConfirmationPage>(&found)) return std::move(*page);
  return passwordForm(200, code, std::get<Registration>(found).nick, "Остался один шаг.");
}

// Returns either a finished page or a step still to run, not both. Problems with the link, an
// empty or overlong password and a refused hashing place are answered at once.
ConfirmationStep confirmRegistration(Services& services, const std::string& code, const std::string& password,
                                     const std::string& peer) {
  auto found = registrationOf(services, *services.store.connect(), code);
  if (auto* page = std::get_if<ConfirmationPage>(&found)) return ConfirmationStep{std::move(*page), {}};
  Registration registration = std::get<Registration>(std::move(found));
  if (password.empty() || password.size() > MAX_PASSWORD_BYTES) {
    return ConfirmationStep{passwordForm(400, code, registration.nick, "Введите пароль."), {}};
  }
  std::shared_ptr<HashingShare::Ticket> place;
  try {
    place = services.hashing.admit(peer, services.clock());
  } catch (const ApiError& refusal) {
    // The refusal becomes the form again, with the error's own status and text, because this
    // answer is a page for a browser and the user can retry from it.
    return ConfirmationStep{passwordForm(refusal.status, code, registration.nick, refusal.what()), {}};
  }
  return ConfirmationStep{std::nullopt, [&services, code, password, registration, place] {
    // Checked before the connection and the write transaction are opened, so that other writers do
    // not wait for a slow hash.
    if (!passwordMatches(password, registration.passwordHash)) {
      return passwordForm(403, code, registration.nick,
                          "Пароль не подходит к этой регистрации: адрес не подтверждён.");
    }
    auto connection = services.store.connect();
    WriteTransaction transaction(services.store, *connection);
    // Another registration of the address may have been confirmed meanwhile.
    auto current = registrationOf(services, *connection, code);
    if (auto* page = std::get_if<ConfirmationPage>(&current)) return std::move(*page);
    const Millis now = services.clock();
    connection
        ->query("INSERT INTO accounts (nick, guest, email, password_hash, confirmed, created_at) "
                "VALUES (?, 0, ?, ?, 1, ?)")
        .bind(1, registration.nick)
        .bind(2, registration.email)
        .bind(3, registration.passwordHash)
        .bind(4, now)
        .run();
    // The link stays known as used for as long as it would have worked; the
    // other registrations of the address are void.
    connection->query("INSERT INTO confirmations (digest, account_id, expires_at, used) VALUES (?, ?, ?, 1)")
        .bind(1, secretDigest(code))
        .bind(2, connection->lastInsertId())
        .bind(3, registration.expiresAt)
        .run();
    // Removes this registration along with the others of the address, so from here on the link is
    // known only through confirmations.
    connection->query("DELETE FROM registrations WHERE email = ?").bind(1, registration.email).run();
    transaction.commit();
    return textPage(200, "Email подтверждён",
                    "Спасибо, " + registration.nick + "! Теперь войдите в игре с этим email и паролем.");
  }};
}

// Resolves the header to an account id, first from the tokens kept in memory and then from the
// database. A token found in memory costs no query and does not touch seen_at.
std::int64_t authenticatedId(Services& services, Connection& connection, const std::string& authorization) {
  static constexpr std::string_view scheme = "Bearer ";
  // The header must be longer than the scheme and its blank, so an empty token is refused here as
  // missing.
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
  // Writes only when the stored time is at least ACCOUNT_SEEN_STEP_MS old, so most lookups of an
  // active account stay reads.
  if (now - seenAt >= ACCOUNT_SEEN_STEP_MS) {
    WriteTransaction transaction(services.store, connection);
    connection.query("UPDATE accounts SET seen_at = ? WHERE id = ?").bind(1, now).bind(2, accountId).run();
    transaction.commit();
  }
  // Remembered only after the token was found in the database, so unknown tokens are not kept and
  // are looked up afresh each time.
  services.tokens.remember(digest, accountId);
  return accountId;
}

Account authenticate(Services& services, Connection& connection, const std::string& authorization) {
  const std::int64_t id = authenticatedId(services, connection, authorization);
  // The account row is read even when the token was known from memory, so a token whose account no
  // longer exists gets a 401 and the nick is current.
  Query query = connection.query("SELECT nick, guest FROM accounts WHERE id = ?");
  query.bind(1, id);
  if (!query.step()) throw ApiError(401, "Токен недействителен: войдите снова");
  return Account{id, query.text(0), query.integer(1) != 0};
}

}  // namespace selvary::server
