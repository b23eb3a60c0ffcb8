#include "matches.hpp"

#include <algorithm>
#include <charconv>

#include "json_forms.hpp"
#include "random.hpp"

namespace selvary::server {

namespace {

struct MatchRow {
  std::int64_t id = 0;
  MatchPlayers players;
  MatchState state;
  Millis endedAt = 0;  // 0 until it is stored finished
};

std::optional<MatchPlayers> loadPlayers(Services& services, Connection& connection, std::int64_t matchId) {
  if (auto known = services.matches.players(matchId)) return known;
  Query query = connection.query(
      "SELECT m.white_id, m.black_id, w.nick, b.nick FROM matches m "
      "JOIN accounts w ON w.id = m.white_id JOIN accounts b ON b.id = m.black_id WHERE m.id = ?");
  query.bind(1, matchId);
  // A missing match is not remembered, so the next request asks the database again.
  if (!query.step()) return std::nullopt;
  // The columns are selected white first, in the order the arrays are indexed by side.
  MatchPlayers players{{query.integer(0), query.integer(1)}, {query.text(2), query.text(3)}};
  services.matches.rememberPlayers(matchId, players);
  return players;
}

std::optional<MatchRow> loadMatch(Services& services, Connection& connection, std::int64_t matchId) {
  auto players = loadPlayers(services, connection, matchId);
  if (!players) return std::nullopt;
  Query query = connection.query(
      "SELECT state, white_active, black_active, coalesce(json_extract(state, '$.ended_at'), 0) FROM matches "
      "WHERE id = ?");
  query.bind(1, matchId);
  if (!query.step()) return std::nullopt;
  MatchRow row{matchId, std::move(*players), services.matches.parse(matchId, query.textView(0)), query.integer(3)};
  row.state.lastActive = {query.integer(1), query.integer(2)};
  return row;
}

// The asker has seen the match end, by ending it or by asking once it had ended: from then on
// the lobby no longer names it to them (see runningMatch). True when that is to be stored.
bool noteEndSeen(const MatchRow& row, MatchState& state, selvary::Side asker, Millis now) {
  const Millis endedAt = row.endedAt != 0 ? row.endedAt : now;
  if (!state.finished() || state.lastActive[asker] > endedAt || state.lastActive[asker] >= now) return false;
  state.lastActive[asker] = now;
  return true;
}

// A finished match keeps the time it ended, the first time it was stored finished: a player
// who has not asked about it since is told of it once (see runningMatch).
void saveState(Connection& connection, std::int64_t matchId, const MatchState& state, Millis now) {
  connection
      .query("UPDATE matches SET state = CASE WHEN ?5 THEN json_set(?1, '$.ended_at', "
             "coalesce(json_extract(state, '$.ended_at'), ?6)) ELSE ?1 END, white_active = ?2, black_active = ?3 "
             "WHERE id = ?4")
      .bind(1, matchStateJson(state).dump())
      .bind(2, state.lastActive[selvary::WHITE])
      .bind(3, state.lastActive[selvary::BLACK])
      .bind(4, matchId)
      .bind(5, std::int64_t{state.finished() ? 1 : 0})
      .bind(6, now)
      .run();
}

// The asker's side; only the two players see or touch a match.
selvary::Side sideOf(const MatchRow& row, std::int64_t askerId) {
  if (row.players.ids[selvary::WHITE] == askerId) return selvary::WHITE;
  if (row.players.ids[selvary::BLACK] == askerId) return selvary::BLACK;
  throw ApiError(403, "Это не ваша партия");
}

// An unknown match ends here with 404, before sideOf can answer 403 to a stranger.
MatchRow requireMatch(Services& services, Connection& connection, std::int64_t matchId) {
  auto row = loadMatch(services, connection, matchId);
  if (!row) throw ApiError(404, "Партия не найдена");
  return *row;
}

// The record written straight to text: a poll's answer is built many
// thousand times a second, and a document tree of it costs more than
// everything else the poll does.
class RecordText {
 public:
  void key(std::string_view name) {
    separate();
    out_ += '"';
    out_ += name;
    out_ += "\":";
    // The value after a key takes no comma.
    fresh_ = true;
  }
  void integer(std::int64_t value) {
    separate();
    // Enough for any 64-bit number, whose longest form has 20 characters with its sign.
    char digits[24];
    out_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  }
  void integer(std::string_view name, std::int64_t value) {
    key(name);
    integer(value);
  }
  void literal(std::string_view text) {
    separate();
    out_ += text;
  }
  // A text known to need no escapes.
  void plain(std::string_view text) {
    separate();
    out_ += '"';
    out_ += text;
    out_ += '"';
  }
  // Outside text, such as a nick, escaped as JSON requires.
  void text(std::string_view value) { literal(json(value).dump()); }
  void open(char bracket) {
    separate();
    out_ += bracket;
    fresh_ = true;
  }
  // Clearing the flag matters for an empty list too: after `[]` the next key still needs its
  // comma.
  void close(char bracket) {
    out_ += bracket;
    fresh_ = false;
  }
  template <typename Values>
  void integers(const Values& values) {
    open('[');
    for (const auto value : values) integer(value);
    close(']');
  }
  void side(const std::optional<selvary::Side>& value) { value ? integer(*value) : literal("null"); }
  void position(const selvary::Position& value) {
    open('{');
    key("points");
    integers(value.points);
    key("bar");
    integers(value.bar);
    key("off");
    integers(value.off);
    close('}');
  }
  // Empties the writer, so it is called once, at the end.
  std::string take() { return std::move(out_); }

 private:
  // Called before every key, value and opening bracket. `fresh_` is true at the start, after an
  // opening bracket and after a key; so open, key a, 1, key b, 2, close gives {"a":1,"b":2}.
  void separate() {
    if (!fresh_) out_ += ',';
    fresh_ = false;
  }
  std::string out_;
  bool fresh_ = true;
};

// Activity is reported as the rules judge it: nobody could ask while the
// server was down, so no side reads as absent from before `upSince`.
std::string recordText(const MatchRow& row, selvary::Side me, Millis now, Millis upSince) {
  const MatchState& state = row.state;
  RecordText out;
  out.open('{');
  out.key("match");
  out.open('{');
  out.integer("id", row.id);
  out.key("variant");
  out.plain(variantName(state.variant));
  out.key("status");
  out.plain(state.finished() ? "finished" : "playing");
  out.key("state");
  out.position(state.position);
  out.key("state_before");
  state.before ? out.position(*state.before) : out.literal("null");
  out.key("last_moves");
  out.open('[');
  for (const auto& move : state.lastMoves) {
    out.open('{');
    out.integer("from", move.from);
    out.integer("to", move.to);
    out.integer("die", move.die);
    out.close('}');
  }
  out.close(']');
  out.key("dice");
  out.integers(state.dice);
  out.key("turn");
  out.side(state.turn);
  out.integer("me", me);
  out.key("heads");
  out.integers(state.heads);
  out.key("white_nick");
  out.text(row.players.nicks[selvary::WHITE]);
  out.key("black_nick");
  out.text(row.players.nicks[selvary::BLACK]);
  out.key("winner");
  out.side(state.winner);
  out.key("result");
  state.finished() ? out.plain(matchEndName(state.end)) : out.literal("null");
  out.key("last_active");
  out.open('[');
  out.plain(formatActiveTime(std::max(state.lastActive[0], upSince)));
  out.plain(formatActiveTime(std::max(state.lastActive[1], upSince)));
  out.close(']');
  // So that the page can measure silence by the server's clock rather than its own.
  out.key("server_time");
  out.plain(formatActiveTime(now));
  out.key("rules");
  static const std::string rules = standardRulesJson().dump();
  out.literal(rules);
  out.close('}');
  out.close('}');
  return out.take();
}

// Brings the stored match up to `now` for the asker, if there is one: what
// has fallen due, then the asker's activity. True when anything is to be stored.
bool bringUpToDate(Services& services, MatchState& state, std::optional<selvary::Side> asker, Millis now) {
  const bool advanced = advanceMatch(state, now, services.upSince, services.roll);
  const bool noted = asker && noteActivity(state, *asker, now);
  return advanced || noted;
}

// Most reads of a match find nothing due and write nothing. When a pass or
// an end has fallen due by `now`, it is stored with the asker's activity,
// and the match as stored then is the result.
std::optional<MatchRow> storeWhatFellDue(Services& services, Connection& connection, const MatchRow& row,
                                         std::optional<selvary::Side> asker, Millis now) {
  MatchState probe = row.state;
  if (!advanceMatch(probe, now, services.upSince, services.roll)) return std::nullopt;
  WriteTransaction transaction(services.store, connection);
  MatchRow updated = requireMatch(services, connection, row.id);
  const bool advanced = bringUpToDate(services, updated.state, asker, now);
  if ((asker && noteEndSeen(updated, updated.state, *asker, now)) || advanced) {
    saveState(connection, row.id, updated.state, now);
  }
  transaction.commit();
  return updated;
}

ApiError turnRefusalError(TurnRefusal refusal) {
  switch (refusal) {
    case TurnRefusal::Finished: return ApiError(409, "Партия уже завершена");
    case TurnRefusal::NotYourTurn: return ApiError(409, "Сейчас ход соперника");
    case TurnRefusal::NoLegalTurn: return ApiError(409, "У вас нет ходов: ход сам перейдёт к сопернику");
    case TurnRefusal::NotLegal: break;
  }
  return ApiError(409, "Такой ход не по правилам");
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
  // Holds the new match's id only while no other insert has run on this connection.
  return connection.lastInsertId();
}

MatchPoll pollMatch(Services& services, Connection& connection, std::int64_t askerId, std::int64_t matchId) {
  const Millis now = services.clock();
  MatchRow row = requireMatch(services, connection, matchId);
  const selvary::Side me = sideOf(row, askerId);
  MatchPoll poll;
  if (auto updated = storeWhatFellDue(services, connection, row, me, now)) {
    row = std::move(*updated);
  } else if (noteActivity(row.state, me, now) || noteEndSeen(row, row.state, me, now)) {
    // Most polls change only the asker's activity: one small update left to the caller.
    poll.activity = ActivityNote{matchId, me, now};
  }
  poll.record = recordText(row, me, now, services.upSince);
  return poll;
}

std::optional<RunningMatch> runningMatch(Services& services, Connection& connection, std::int64_t playerId) {
  const Millis now = services.clock();
  std::vector<std::int64_t> unfinished;
  {
    Query query = connection.query(
        "SELECT id FROM matches WHERE (white_id = ?1 OR black_id = ?1) AND json_extract(state, '$.end') = 0 "
        "ORDER BY id DESC");
    query.bind(1, playerId);
    while (query.step()) unfinished.push_back(query.integer(0));
  }
  // A match nobody asks about any more still ends by silence once asked.
  for (const std::int64_t matchId : unfinished) {
    MatchRow row = requireMatch(services, connection, matchId);
    if (auto updated = storeWhatFellDue(services, connection, row, std::nullopt, now)) row = std::move(*updated);
    if (!row.state.finished()) return RunningMatch{matchId, row.state.variant, false};
  }
  // Else the newest match that ended after the player last asked about it.
  Query ended = connection.query(
      "SELECT id, json_extract(state, '$.variant') FROM matches WHERE (white_id = ?1 OR black_id = ?1) "
      "AND json_extract(state, '$.ended_at') > (CASE WHEN white_id = ?1 THEN white_active ELSE black_active END) "
      "ORDER BY id DESC LIMIT 1");
  ended.bind(1, playerId);
  if (!ended.step()) return std::nullopt;
  const auto variant = variantNamed(ended.textView(1));
  if (!variant) return std::nullopt;
  return RunningMatch{ended.integer(0), *variant, true};
}

json fetchMatch(Services& services, Connection& connection, const Account& asker, std::int64_t matchId) {
  MatchPoll poll = pollMatch(services, connection, asker.id, matchId);
  if (poll.activity) {
    WriteTransaction transaction(services.store, connection);
    storeActivity(connection, *poll.activity);
    transaction.commit();
  }
  return json::parse(poll.record);
}

std::string actOnMatch(Services& services, Connection& connection, const Account& asker, std::int64_t matchId,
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
  MatchRow row = requireMatch(services, connection, matchId);
  const selvary::Side me = sideOf(row, asker.id);
  bool updated = bringUpToDate(services, row.state, me, now);
  std::optional<ApiError> refusal;
  if (moves) {
    if (const auto reason = takeTurn(row.state, me, *moves, now, services.roll)) refusal = turnRefusalError(*reason);
  } else if (!resignMatch(row.state, me)) {
    refusal = ApiError(409, "Партия уже завершена");
  }
  updated = noteEndSeen(row, row.state, me, now) || updated;
  // A refusal still stores what fell due before it: a roll, once made, is
  // kept, or a player could resend a turn until the dice fit it.
  if (!refusal || updated) {
    saveState(connection, matchId, row.state, now);
    transaction.commit();
  }
  if (refusal) throw *refusal;
  return recordText(row, me, now, services.upSince);
}

}  // namespace selvary::server
