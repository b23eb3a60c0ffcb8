/*
 * Plays the part of the page in tests against a running server: it logs guests in, brings two of
 * them into a match and reads match records back. The records stay JSON until positionOf, diceOf
 * and variantOf turn them into the types of the rules library, which racingTurn uses to pick a
 * turn and movesBody to send one. A refused request throws with the server's reply, so a test
 * stops at the step that failed.
 */
#include "players.hpp"

#include <algorithm>
#include <stdexcept>

#include "json_forms.hpp"
#include "selvary/turns.hpp"

namespace selvary::server::testing {

Player::Player(unsigned short port, const std::string& nickName) : client(port), nick(nickName) {
  const Reply reply = client.post("guest.php", {{"nick", nick}});
  if (reply.status != 200) throw std::runtime_error("guest login failed: " + reply.body);
  // Set only after the login, which is itself sent without a token.
  client.token = reply.data["token"].get<std::string>();
}

// The order matters: the joiner confirms first, so the creator's confirmation is the second one
// and its reply carries the match. The joiner has to fetch its own record afterwards.
StartedMatch startMatch(Player& creator, Player& joiner, const std::string& variant) {
  const Reply created = creator.client.post("waiting.php", {{"action", "create"}, {"variant", variant}});
  if (created.status != 200) throw std::runtime_error("create failed: " + created.body);
  const json id = created.data["waiting"]["id"];
  const Reply joined = joiner.client.post("waiting.php", {{"action", "join"}, {"id", id}});
  if (joined.status != 200) throw std::runtime_error("join failed: " + joined.body);
  const Reply joinerReady = joiner.client.post("waiting.php", {{"action", "ready"}, {"id", id}});
  if (joinerReady.status != 200) throw std::runtime_error("ready failed: " + joinerReady.body);
  const Reply creatorReady = creator.client.post("waiting.php", {{"action", "ready"}, {"id", id}});
  // A 200 without a match means that the confirmation was taken but nothing started, which counts
  // as a failure here.
  if (creatorReady.status != 200 || !creatorReady.data.contains("match")) {
    throw std::runtime_error("ready failed: " + creatorReady.body);
  }
  StartedMatch started;
  started.waitingId = id;
  started.creatorRecord = creatorReady.data["match"];
  started.id = started.creatorRecord["id"].get<std::int64_t>();
  started.joinerRecord = fetchRecord(joiner, started.id);
  return started;
}

json fetchRecord(Player& player, std::int64_t matchId) {
  const Reply reply = player.client.get("match.php?id=" + std::to_string(matchId));
  if (reply.status != 200) throw std::runtime_error("fetch failed: " + reply.body);
  return reply.data["match"];
}

selvary::Position positionOf(const json& value) {
  const auto position = positionFrom(value);
  if (!position) throw std::runtime_error("not a position: " + value.dump());
  return *position;
}

selvary::Dice diceOf(const json& record) {
  const auto dice = diceFrom(record["dice"]);
  if (!dice) throw std::runtime_error("not a dice list: " + record.dump());
  return *dice;
}

selvary::Variant variantOf(const json& record) { return *variantNamed(record["variant"].get<std::string>()); }

json movesBody(const selvary::MoveSequence& moves) { return json{{"action", "move"}, {"moves", movesJson(moves)}}; }

std::optional<selvary::MoveSequence> racingTurn(const json& record) {
  // Needs a record with a side to move: get<int>() throws on null.
  const selvary::Side side = record["turn"].get<int>();
  const selvary::Variant variant = variantOf(record);
  const selvary::Position position = positionOf(record["state"]);
  const auto turns = selvary::legalTurns(position, side, diceOf(record), variant, 0);
  if (turns.empty()) return std::nullopt;
  // Measures the board after the turn, not the dice: a 6 that bears off from the last point saves
  // only one pip. On a tie min_element keeps the first turn.
  const auto pips = [&](const selvary::MoveSequence& turn) {
    return selvary::pipCount(selvary::applyMoves(position, side, turn), side, variant);
  };
  return *std::min_element(turns.begin(), turns.end(),
                           [&](const auto& a, const auto& b) { return pips(a) < pips(b); });
}

}  // namespace selvary::server::testing
