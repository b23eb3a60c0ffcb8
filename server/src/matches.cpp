#include "matches.hpp"

#include "json_forms.hpp"
#include "random.hpp"

namespace selvary::server {

namespace {

struct MatchRow {
  std::int64_t id = 0;
  std::array<std::int64_t, 2> players{};
  std::array<std::string, 2> nicks;
  MatchState state;
};

std::optional<MatchRow> loadMatch(Connection& connection, std::int64_t matchId) {
  Query query = connection.query(
      "SELECT m.white_id, m.black_id, w.nick, b.nick, m.state, m.white_active, m.black_active FROM matches m "
      "JOIN accounts w ON w.id = m.white_id JOIN accounts b ON b.id = m.black_id WHERE m.id = ?");
  query.bind(1, matchId);
  if (!query.step()) return std::nullopt;
  MatchRow row;
  row.id = matchId;
  row.players = {query.integer(0), query.integer(1)};
  row.nicks = {query.text(2), query.text(3)};
  const auto state = matchStateFrom(json::parse(query.text(4), nullptr, false));
  if (!state) throw StorageError("match " + std::to_string(matchId) + " has an unreadable state");
  row.state = *state;
  row.state.lastActive = {query.integer(5), query.integer(6)};
  return row;
}

void saveState(Connection& connection, std::int64_t matchId, const MatchState& state) {
  connection.query("UPDATE matches SET state = ?, white_active = ?, black_active = ? WHERE id = ?")
      .bind(1, matchStateJson(state).dump())
      .bind(2, state.lastActive[selvary::WHITE])
      .bind(3, state.lastActive[selvary::BLACK])
      .bind(4, matchId)
      .run();
}

// The asker's side; only the two players see or touch a match.
selvary::Side sideOf(const MatchRow& row, const Account& asker) {
  if (row.players[selvary::WHITE] == asker.id) return selvary::WHITE;
  if (row.players[selvary::BLACK] == asker.id) return selvary::BLACK;
  throw ApiError(403, "Это не ваша партия");
}

MatchRow requireMatch(Connection& connection, std::int64_t matchId) {
  auto row = loadMatch(connection, matchId);
  if (!row) throw ApiError(404, "Партия не найдена");
  return *row;
}

json optionalSide(const std::optional<selvary::Side>& side) { return side ? json(*side) : json(nullptr); }

json recordJson(const MatchRow& row, selvary::Side me) {
  const MatchState& state = row.state;
  json record = json::object();
  record["id"] = row.id;
  record["variant"] = variantName(state.variant);
  record["status"] = state.finished() ? "finished" : "playing";
  record["state"] = positionJson(state.position);
  record["state_before"] = state.before ? positionJson(*state.before) : json(nullptr);
  record["last_moves"] = movesJson(state.lastMoves);
  record["dice"] = diceJson(state.dice);
  record["turn"] = optionalSide(state.turn);
  record["me"] = me;
  record["heads"] = state.heads;
  record["white_nick"] = row.nicks[selvary::WHITE];
  record["black_nick"] = row.nicks[selvary::BLACK];
  record["winner"] = optionalSide(state.winner);
  record["result"] = state.finished() ? json(matchEndName(state.end)) : json(nullptr);
  record["last_active"] = {formatActiveTime(state.lastActive[0]), formatActiveTime(state.lastActive[1])};
  record["rules"] = standardRulesJson();
  return json{{"match", record}};
}

// Brings the stored match up to `now` for the asker: falls due, then the
// asker's activity. True when anything is to be stored.
bool bringUpToDate(Services& services, MatchState& state, selvary::Side asker, Millis now) {
  const bool advanced = advanceMatch(state, now, services.roll);
  const bool noted = noteActivity(state, asker, now);
  return advanced || noted;
}

}  // namespace

std::int64_t createMatch(Services& services, Connection& connection, selvary::Variant variant,
                         std::int64_t creatorId, std::int64_t joinerId) {
  const bool creatorWhite = secureCoinFlip();
  const Millis now = services.clock();
  const MatchState state = startMatch(variant, now, services.roll);
  connection
      .query("INSERT INTO matches (white_id, black_id, state, created_at, white_active, black_active) "
             "VALUES (?, ?, ?, ?, ?, ?)")
      .bind(1, creatorWhite ? creatorId : joinerId)
      .bind(2, creatorWhite ? joinerId : creatorId)
      .bind(3, matchStateJson(state).dump())
      .bind(4, now)
      .bind(5, now)
      .bind(6, now)
      .run();
  return connection.lastInsertId();
}

MatchPoll pollMatch(Services& services, Connection& connection, const Account& asker, std::int64_t matchId,
                    ReadTransaction* snapshot) {
  const Millis now = services.clock();
  MatchRow row = requireMatch(connection, matchId);
  const selvary::Side me = sideOf(row, asker);
  // Most polls change at most the asker's activity, which is one small
  // update left to the caller; only a pass or an end that has fallen due
  // rewrites the match here.
  MatchState probe = row.state;
  if (!advanceMatch(probe, now, services.roll)) {
    MatchPoll poll;
    if (noteActivity(row.state, me, now)) poll.activity = ActivityNote{matchId, me, now};
    poll.record = recordJson(row, me);
    return poll;
  }

  if (snapshot) snapshot->end();
  WriteTransaction transaction(services.store, connection);
  row = requireMatch(connection, matchId);
  if (bringUpToDate(services, row.state, me, now)) saveState(connection, matchId, row.state);
  transaction.commit();
  return MatchPoll{recordJson(row, me), std::nullopt};
}

json fetchMatch(Services& services, Connection& connection, const Account& asker, std::int64_t matchId) {
  MatchPoll poll = pollMatch(services, connection, asker, matchId);
  if (poll.activity) {
    std::lock_guard lock(services.store.writeLock());
    storeActivity(connection, *poll.activity);
  }
  return std::move(poll.record);
}

json actOnMatch(Services& services, Connection& connection, const Account& asker, std::int64_t matchId,
                const json& body) {
  const std::string action = stringField(body, "action");
  std::optional<selvary::MoveSequence> moves;
  if (action == "move") {
    const auto found = body.find("moves");
    if (found != body.end()) moves = movesFrom(*found);
    if (!moves) throw ApiError(400, "Неверный запрос: поле «moves» должно быть списком ходов");
  } else if (action != "resign") {
    throw ApiError(400, "Неизвестное действие");
  }

  const Millis now = services.clock();
  WriteTransaction transaction(services.store, connection);
  MatchRow row = requireMatch(connection, matchId);
  const selvary::Side me = sideOf(row, asker);
  bringUpToDate(services, row.state, me, now);
  if (moves) {
    if (const auto refusal = takeTurn(row.state, me, *moves, now, services.roll)) {
      switch (*refusal) {
        case TurnRefusal::Finished: throw ApiError(409, "Партия уже завершена");
        case TurnRefusal::NotYourTurn: throw ApiError(409, "Сейчас ход соперника");
        case TurnRefusal::NoLegalTurn: throw ApiError(409, "У вас нет ходов: ход сам перейдёт к сопернику");
        case TurnRefusal::NotLegal: throw ApiError(409, "Такой ход не по правилам");
      }
    }
  } else if (!resignMatch(row.state, me)) {
    throw ApiError(409, "Партия уже завершена");
  }
  saveState(connection, matchId, row.state);
  transaction.commit();
  return recordJson(row, me);
}

}  // namespace selvary::server
