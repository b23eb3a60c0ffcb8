/*
 * Runs the lobby in which one player opens a game, another joins it and both confirm before a
 * match is created. Requests enter through listWaiting, waitingStatus and actOnWaiting, which
 * hands each action to its own function. Apart from the listing, they load a WaitingRow that
 * already reflects a joiner gone silent, then judge it with effectiveStatus and the participation
 * checks. Expiry and silence are worked out from stored times at each read, so no background job
 * has to update the rows. Changes are made inside a WriteTransaction, which is committed before a
 * match is fetched for the reply.
 */
#include "waiting.hpp"

#include <algorithm>
#include <limits>

#include "json_forms.hpp"
#include "matches.hpp"

namespace selvary::server {

namespace {

// Matched still lacks at least one confirmation; Started has a match. Gone covers cancelled and
// replaced games as well as expired ones, and the expired ones may still be stored as waiting or
// matched.
enum class WaitingStatus { Waiting, Matched, Started, Gone };

// As stored and as the page reads it.
const char* statusName(WaitingStatus status) {
  switch (status) {
    case WaitingStatus::Waiting: return "waiting";
    case WaitingStatus::Matched: return "matched";
    case WaitingStatus::Started: return "started";
    case WaitingStatus::Gone: break;
  }
  return "gone";
}

// Inverse of statusName, built on it so that both directions share one spelling. A new status must
// be added to this list too, or its stored text ends in the exception.
WaitingStatus storedStatus(std::string_view name) {
  for (const auto status : {WaitingStatus::Waiting, WaitingStatus::Matched, WaitingStatus::Started,
                            WaitingStatus::Gone}) {
    if (name == statusName(status)) return status;
  }
  throw StorageError("unknown waiting game status " + std::string(name));
}

// A game as it stands at the moment of loading, not a plain copy of the columns: loadWaiting may
// already have turned Matched back into Waiting.
struct WaitingRow {
  std::int64_t id = 0;
  std::string variant;
  std::int64_t creatorId = 0;
  std::optional<std::int64_t> joinerId;
  WaitingStatus status = WaitingStatus::Waiting;
  Millis createdAt = 0;
  bool creatorReady = false;
  bool joinerReady = false;
  // Stored in the same update as the 'started' status, so code that has seen Started dereferences
  // it without a check.
  std::optional<std::int64_t> matchId;
  std::string creatorNick;
  std::optional<std::string> joinerNick;
  // A joiner that stopped asking about the game: it waits for another one.
  std::optional<std::int64_t> releasedJoinerId;
  // Players whose join was given to another or given up; the released one among them.
  std::vector<std::int64_t> formerJoinerIds;
};

// Whether a joiner last seen at `seenAt` still holds its join. Nobody could
// ask while the server was down, so absence counts from its start at most.
bool joinerPresent(Millis seenAt, const Services& services, Millis now) {
  // With upSince at 110000, a joiner last seen at 100000 is measured from 110000: it is present up
  // to and including 125000 and absent from 125001.
  return now - std::max(seenAt, services.upSince) <= JOINER_PRESENT_MS;
}

// Reads the game and releases a silent joiner in the returned row only; the database is not
// changed here. Nothing is returned when no game has this id.
std::optional<WaitingRow> loadWaiting(const Services& services, Connection& connection, std::int64_t waitingId,
                                      Millis now) {
  // The left join keeps games that have no joiner; an inner join on the second account would make
  // them look missing.
  Query query = connection.query(
      "SELECT g.variant, g.creator_id, g.joiner_id, g.status, g.created_at, g.creator_ready, g.joiner_ready, "
      "g.match_id, c.nick, j.nick, g.joiner_seen_at FROM waiting_games g JOIN accounts c ON c.id = g.creator_id "
      "LEFT JOIN accounts j ON j.id = g.joiner_id WHERE g.id = ?");
  query.bind(1, waitingId);
  if (!query.step()) return std::nullopt;
  WaitingRow row;
  row.id = waitingId;
  row.variant = query.text(0);
  row.creatorId = query.integer(1);
  row.joinerId = query.optionalInteger(2);
  row.status = storedStatus(query.textView(3));
  row.createdAt = query.integer(4);
  row.creatorReady = query.integer(5) != 0;
  row.joinerReady = query.integer(6) != 0;
  row.matchId = query.optionalInteger(7);
  row.creatorNick = query.text(8);
  row.joinerNick = query.optionalText(9);
  // The stored row keeps an absent joiner until the next join replaces it.
  if (row.status == WaitingStatus::Matched && !joinerPresent(query.integer(10), services, now)) {
    row.status = WaitingStatus::Waiting;
    // The id has to be copied before the reset below, because joinWaiting later needs it to record
    // who lost the place.
    row.releasedJoinerId = row.joinerId;
    row.joinerId.reset();
    row.joinerNick.reset();
    row.creatorReady = false;
    row.joinerReady = false;
    // The table may not list this joiner yet, so it is added by hand; otherwise its next poll
    // would be refused as a stranger's.
    row.formerJoinerIds.push_back(*row.releasedJoinerId);
  }
  Query former = connection.query("SELECT account_id FROM former_joiners WHERE waiting_id = ?");
  former.bind(1, waitingId);
  while (former.step()) row.formerJoinerIds.push_back(former.integer(0));
  return row;
}

bool formerJoiner(const WaitingRow& row, const Account& asker) {
  return std::find(row.formerJoinerIds.begin(), row.formerJoinerIds.end(), asker.id) != row.formerJoinerIds.end();
}

// A game not started within its lifetime is gone, whether or not anyone wrote that down.
WaitingStatus effectiveStatus(const WaitingRow& row, Millis now) {
  // Started is left out, so a running match does not expire with its lobby entry. A game created
  // at 0 is open at 599999 and gone at 600000.
  if ((row.status == WaitingStatus::Waiting || row.status == WaitingStatus::Matched) &&
      now >= row.createdAt + WAITING_LIFETIME_MS) {
    return WaitingStatus::Gone;
  }
  return row.status;
}

// An empty joinerId compares unequal to every id, so a game without a joiner needs no separate
// check.
bool takesPart(const WaitingRow& row, const Account& asker) {
  return row.creatorId == asker.id || row.joinerId == asker.id;
}

// For a joiner that lost its join the game is gone.
WaitingStatus statusFor(const WaitingRow& row, const Account& asker, Millis now) {
  // Taking part is tested first, so a current player is judged by the game itself. A former joiner
  // sees Gone even after the game has started with somebody else.
  return !takesPart(row, asker) && formerJoiner(row, asker) ? WaitingStatus::Gone : effectiveStatus(row, now);
}

std::int64_t ttlSeconds(const WaitingRow& row, Millis now) {
  // Rounds up, so a game with 1 ms left still shows 1 second and 59001 ms shows 60; zero appears
  // only when the time is over.
  const Millis left = row.createdAt + WAITING_LIFETIME_MS - now;
  return left > 0 ? (left + 999) / 1000 : 0;
}

json waitingJson(const WaitingRow& row, const Account& asker, Millis now) {
  const WaitingStatus status = statusFor(row, asker, now);
  json out = json::object();
  out["id"] = row.id;
  out["variant"] = row.variant;
  out["rules"] = standardRulesJson();
  out["status"] = statusName(status);
  // A cancelled game may have lifetime left, so Gone forces zero instead of relying on the clock.
  out["ttl_sec"] = status == WaitingStatus::Gone ? 0 : ttlSeconds(row, now);
  out["creator_nick"] = row.creatorNick;
  out["joiner_nick"] = row.joinerNick ? json(*row.joinerNick) : json(nullptr);
  // The flag belongs to the asker, so the same row gives the two players different replies.
  // Someone who is neither creator nor joiner gets false.
  out["ready_me"] = asker.id == row.creatorId ? row.creatorReady : row.joinerId == asker.id && row.joinerReady;
  return out;
}

WaitingRow requireWaiting(const Services& services, Connection& connection, std::int64_t waitingId, Millis now) {
  auto row = loadWaiting(services, connection, waitingId, now);
  if (!row) throw ApiError(404, "Игра не найдена");
  return *row;
}

// The order matters: a current player passes even if listed as former, and a former joiner gets
// 410 with the reason before the general 403 can apply.
void requirePart(const WaitingRow& row, const Account& asker) {
  if (takesPart(row, asker)) return;
  if (formerJoiner(row, asker)) throw ApiError(410, "Игра вас больше не ждёт: вы долго не отвечали");
  throw ApiError(403, "Вы не участник этой игры");
}

std::int64_t idField(const json& body) {
  const auto found = body.find("id");
  // A missing field and a value that is no 64-bit integer end in the same 400. The range excludes
  // no integer of that size, so an id that names no game is left to requireWaiting and its 404.
  const auto id = found == body.end() ? std::nullopt
                                      : integerIn(*found, std::numeric_limits<std::int64_t>::min(),
                                                  std::numeric_limits<std::int64_t>::max());
  if (!id) throw ApiError(400, "Неверный запрос: поле «id» должно быть числом");
  return *id;
}

// A participant's request about its game: the creator counts as present,
// the joiner keeps its join.
void noteSeen(Connection& connection, const WaitingRow& row, const Account& asker, Millis now) {
  // Relies on the row from loadWaiting: a joiner already released there has no joinerId any more,
  // so a late request matches neither branch and cannot revive the lost place.
  if (row.creatorId == asker.id) {
    connection.query("UPDATE waiting_games SET creator_seen_at = ? WHERE id = ?").bind(1, now).bind(2, row.id).run();
  } else if (row.joinerId == asker.id) {
    connection.query("UPDATE waiting_games SET joiner_seen_at = ? WHERE id = ?").bind(1, now).bind(2, row.id).run();
  }
}

void noteFormerJoiner(Connection& connection, std::int64_t waitingId, std::int64_t accountId) {
  connection.query("INSERT OR IGNORE INTO former_joiners (waiting_id, account_id) VALUES (?, ?)")
      .bind(1, waitingId)
      .bind(2, accountId)
      .run();
}

json createWaiting(Services& services, Connection& connection, const Account& asker, const json& body) {
  const std::string variant = stringField(body, "variant");
  if (!variantNamed(variant)) throw ApiError(400, "Неизвестный вариант игры");
  const Millis now = services.clock();
  // The variant is checked before this point, so a bad request never opens the transaction.
  // Closing the old game and inserting the new one are committed together.
  WriteTransaction transaction(services.store, connection);
  // A player waits for one game at a time: a new one replaces the open one.
  connection.query("UPDATE waiting_games SET status = 'gone' WHERE creator_id = ? AND status IN ('waiting', 'matched')")
      .bind(1, asker.id)
      .run();
  connection
      .query("INSERT INTO waiting_games (variant, creator_id, status, created_at, creator_seen_at) "
             "VALUES (?, ?, 'waiting', ?, ?)")
      .bind(1, variant)
      .bind(2, asker.id)
      .bind(3, now)
      .bind(4, now)
      .run();
  // Reading the new row back supplies the creator's nick and the column defaults for the reply.
  // The id must be taken before anything else is inserted on this connection.
  const WaitingRow row = requireWaiting(services, connection, connection.lastInsertId(), now);
  transaction.commit();
  return json{{"waiting", waitingJson(row, asker, now)}};
}

json joinWaiting(Services& services, Connection& connection, const Account& asker, std::int64_t waitingId) {
  const Millis now = services.clock();
  WriteTransaction transaction(services.store, connection);
  WaitingRow row = requireWaiting(services, connection, waitingId, now);
  if (row.creatorId == asker.id) throw ApiError(409, "Нельзя присоединиться к своей игре");
  const WaitingStatus status = effectiveStatus(row, now);
  // A repeated join by the player who holds the place succeeds and refreshes its presence. Without
  // this branch ahead of the checks below, a retry would be told that another player had joined.
  if (row.joinerId == asker.id && status != WaitingStatus::Gone) {
    noteSeen(connection, row, asker, now);
    transaction.commit();
    return json{{"waiting", waitingJson(row, asker, now)}};
  }
  if (status == WaitingStatus::Gone) throw ApiError(410, "Эта игра больше не ждёт соперника");
  if (status != WaitingStatus::Waiting) throw ApiError(409, "К этой игре уже присоединился другой игрок");
  // The joiner that let the game go, if the stored row still holds it, has lost it for good.
  if (row.releasedJoinerId) noteFormerJoiner(connection, waitingId, *row.releasedJoinerId);
  // A player holds one joined game: joining another gives the previous one back to the lobby.
  connection
      .query("INSERT OR IGNORE INTO former_joiners (waiting_id, account_id) "
             "SELECT id, joiner_id FROM waiting_games WHERE joiner_id = ? AND status = 'matched'")
      .bind(1, asker.id)
      .run();
  // Must follow the insert above, which finds the games through joiner_id; once that is cleared,
  // nobody could tell whose place was given up. Started games are not touched.
  connection
      .query("UPDATE waiting_games SET joiner_id = NULL, status = 'waiting', creator_ready = 0, joiner_ready = 0 "
             "WHERE joiner_id = ? AND status = 'matched'")
      .bind(1, asker.id)
      .run();
  // A silent joiner may come back to the same game, and the steps above have then just listed it
  // as former. Removing the entry keeps the current joiner off that list.
  connection.query("DELETE FROM former_joiners WHERE waiting_id = ? AND account_id = ?")
      .bind(1, waitingId)
      .bind(2, asker.id)
      .run();
  // The creator confirms again for a new opponent.
  connection
      .query("UPDATE waiting_games SET joiner_id = ?, status = 'matched', joiner_seen_at = ?, creator_ready = 0, "
             "joiner_ready = 0 WHERE id = ?")
      .bind(1, asker.id)
      .bind(2, now)
      .bind(3, waitingId)
      .run();
  // The update has set joiner_seen_at to this same `now`; with an older time left in place, this
  // read could release the new joiner at once.
  row = requireWaiting(services, connection, waitingId, now);
  transaction.commit();
  return json{{"waiting", waitingJson(row, asker, now)}};
}

json readyWaiting(Services& services, Connection& connection, const Account& asker, std::int64_t waitingId) {
  const Millis now = services.clock();
  WriteTransaction transaction(services.store, connection);
  WaitingRow row = requireWaiting(services, connection, waitingId, now);
  requirePart(row, asker);
  const WaitingStatus status = effectiveStatus(row, now);
  // The player who confirmed first, or one repeating the request, finds the match already created
  // and receives it instead of an error.
  if (status == WaitingStatus::Started) {
    transaction.commit();
    return fetchMatch(services, connection, asker, *row.matchId);
  }
  if (status == WaitingStatus::Gone) throw ApiError(410, "Время ожидания игры вышло");
  // The creator lands here when the joiner has gone silent; the silent joiner itself was already
  // turned away by requirePart.
  if (status == WaitingStatus::Waiting) throw ApiError(409, "Соперник ещё не найден");

  noteSeen(connection, row, asker, now);
  connection
      .query(row.creatorId == asker.id ? "UPDATE waiting_games SET creator_ready = 1 WHERE id = ?"
                                       : "UPDATE waiting_games SET joiner_ready = 1 WHERE id = ?")
      .bind(1, waitingId)
      .run();
  // Reads both flags after writing one of them. The opponent's confirmation may have been stored
  // by an earlier request, so whichever comes second sees both set and creates the match.
  row = requireWaiting(services, connection, waitingId, now);
  if (!(row.creatorReady && row.joinerReady)) {
    transaction.commit();
    return json{{"waiting", waitingJson(row, asker, now)}};
  }
  // Creating the match and marking the game as started belong to one transaction, so a started
  // game has its match id. The joiner is present because only Matched reaches this line.
  const std::int64_t matchId =
      createMatch(services, connection, *variantNamed(row.variant), row.creatorId, *row.joinerId);
  connection.query("UPDATE waiting_games SET status = 'started', match_id = ? WHERE id = ?")
      .bind(1, matchId)
      .bind(2, waitingId)
      .run();
  transaction.commit();
  return fetchMatch(services, connection, asker, matchId);
}

json cancelWaiting(Services& services, Connection& connection, const Account& asker, std::int64_t waitingId) {
  const Millis now = services.clock();
  WriteTransaction transaction(services.store, connection);
  const WaitingRow row = requireWaiting(services, connection, waitingId, now);
  if (row.creatorId != asker.id) throw ApiError(403, "Отменить игру может только её создатель");
  // Tests the stored status, not the effective one, so cancelling an expired or already cancelled
  // game simply succeeds; only a started one is refused.
  if (row.status == WaitingStatus::Started) throw ApiError(409, "Партия уже началась");
  connection.query("UPDATE waiting_games SET status = 'gone' WHERE id = ?").bind(1, waitingId).run();
  transaction.commit();
  return json{{"ok", true}};
}

json runningMatchJson(Services& services, Connection& connection, const Account& asker) {
  const auto running = runningMatch(services, connection, asker.id);
  if (!running) return nullptr;
  return json{{"id", running->id}, {"variant", variantName(running->variant)},
              {"status", running->finished ? "finished" : "playing"}};
}

}  // namespace

json listWaiting(Services& services, Connection& connection, const Account& asker, const std::string& variant) {
  if (!variantNamed(variant)) throw ApiError(400, "Неизвестный вариант игры");
  const Millis now = services.clock();
  json matches = json::array();
  {
    // A matched game whose joiner has stopped asking is open again.
    Query query = connection.query(
        "SELECT g.id, c.nick, g.creator_seen_at FROM waiting_games g JOIN accounts c ON c.id = g.creator_id "
        "WHERE g.variant = ? AND g.status IN ('waiting', 'matched') AND g.created_at > ? AND g.creator_id != ? "
        "AND (g.status = 'waiting' OR max(g.joiner_seen_at, ?) < ?) "
        "ORDER BY g.created_at DESC LIMIT 100");
    // The bounds mirror the checks on a single row. With now at 700000, created_at must be above
    // 100000, exactly where effectiveStatus stops saying Gone, and a matched game is listed once
    // its joiner's time is below 685000, where joinerPresent turns false.
    query.bind(1, variant)
        .bind(2, now - WAITING_LIFETIME_MS)
        .bind(3, asker.id)
        .bind(4, services.upSince)
        .bind(5, now - JOINER_PRESENT_MS);
    while (query.step()) {
      json entry = json::object();
      entry["id"] = query.integer(0);
      entry["creator_nick"] = query.text(1);
      // A game whose creator has gone quiet stays in the list and is only marked, unlike one whose
      // lifetime is over.
      entry["alive"] = now - query.integer(2) <= CREATOR_PRESENT_MS;
      entry["variant"] = variant;
      entry["rules"] = standardRulesJson();
      matches.push_back(entry);
    }
  }
  return json{{"matches", matches}, {"running_match", runningMatchJson(services, connection, asker)}};
}

json waitingStatus(Services& services, Connection& connection, const Account& asker, std::int64_t waitingId) {
  const Millis now = services.clock();
  WaitingRow row = requireWaiting(services, connection, waitingId, now);
  // Former joiners are let through so that they learn the game is gone for them.
  if (!takesPart(row, asker) && !formerJoiner(row, asker)) throw ApiError(403, "Вы не участник этой игры");
  const WaitingStatus stored = effectiveStatus(row, now);
  // Only open games record the visit, so polling a started or gone game, or polling as a former
  // joiner, writes nothing.
  if (takesPart(row, asker) && (stored == WaitingStatus::Waiting || stored == WaitingStatus::Matched)) {
    WriteTransaction transaction(services.store, connection);
    // Read again under the lock: a join may have taken the game meanwhile.
    row = requireWaiting(services, connection, waitingId, now);
    noteSeen(connection, row, asker, now);
    transaction.commit();
  }
  // Worked out again because the second read may differ from the first: a joiner that lost its
  // place in between now gets Gone.
  const WaitingStatus status = statusFor(row, asker, now);
  json out = json{{"status", statusName(status)}, {"waiting", waitingJson(row, asker, now)}};
  if (status == WaitingStatus::Started) out["match"] = fetchMatch(services, connection, asker, *row.matchId)["match"];
  return out;
}

json actOnWaiting(Services& services, Connection& connection, const Account& asker, const json& body) {
  const std::string action = stringField(body, "action");
  // Creating needs no id, so the field is read only in the branches that use it.
  if (action == "create") return createWaiting(services, connection, asker, body);
  if (action == "join") return joinWaiting(services, connection, asker, idField(body));
  if (action == "ready") return readyWaiting(services, connection, asker, idField(body));
  if (action == "cancel") return cancelWaiting(services, connection, asker, idField(body));
  throw ApiError(400, "Неизвестное действие");
}

}  // namespace selvary::server
