/*
 * Turns positions, moves and dice into JSON and reads them back. The readers pass each number
 * through integerIn, which checks its range before it is narrowed to 8 bits, and give nullopt at
 * the first part that does not fit, so a caller gets a whole value or nothing. They check form and
 * ranges only, not whether the moves obey the game.
 */
#include "json_forms.hpp"

namespace selvary::server {

// Any value other than Short comes out as "long".
std::string_view variantName(selvary::Variant variant) {
  return variant == selvary::Variant::Short ? "short" : "long";
}

std::optional<selvary::Variant> variantNamed(std::string_view name) {
  if (name == "short") return selvary::Variant::Short;
  if (name == "long") return selvary::Variant::Long;
  return std::nullopt;
}

json positionJson(const selvary::Position& position) {
  json points = json::array();
  for (const auto value : position.points) points.push_back(static_cast<int>(value));
  // Two integers in braces become a JSON array; an object needs every element to be a pair that
  // begins with a string, as in the outer list.
  return json{{"points", points},
              {"bar", {static_cast<int>(position.bar[0]), static_cast<int>(position.bar[1])}},
              {"off", {static_cast<int>(position.off[0]), static_cast<int>(position.off[1])}}};
}

json moveJson(const selvary::Move& move) {
  json out = json::object();
  out["from"] = static_cast<int>(move.from);
  out["to"] = static_cast<int>(move.to);
  out["die"] = static_cast<int>(move.die);
  return out;
}

json movesJson(const selvary::MoveSequence& moves) {
  json out = json::array();
  for (const auto& move : moves) out.push_back(moveJson(move));
  return out;
}

json diceJson(const selvary::Dice& dice) {
  json out = json::array();
  for (const auto value : dice) out.push_back(static_cast<int>(value));
  return out;
}

std::optional<std::int64_t> integerIn(const json& value, std::int64_t low, std::int64_t high) {
  // Read as a signed number, 18446744073709551615 would pass for -1.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // The sign of high is tested first: cast to unsigned, a negative bound would become huge and
    // let the number through. With bounds -15 and 15, 7 passes and 16 stops here.
    if (high < 0 || number > static_cast<std::uint64_t>(high)) return std::nullopt;
    if (low > 0 && number < static_cast<std::uint64_t>(low)) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  // Unsigned values have returned already; a float such as 3.0 is refused here.
  if (!value.is_number_integer()) return std::nullopt;
  const auto number = value.get<std::int64_t>();
  if (number < low || number > high) return std::nullopt;
  return number;
}

namespace {

// A failure midway leaves the array partly filled, so the caller must drop it, as positionFrom
// does.
template <std::size_t N>
bool readCounts(const json& value, std::array<std::int8_t, N>& into, int low, int high) {
  if (!value.is_array() || value.size() != N) return false;
  for (std::size_t i = 0; i < N; ++i) {
    const auto count = integerIn(value[i], low, high);
    if (!count) return false;
    into[i] = static_cast<std::int8_t>(*count);
  }
  return true;
}

}  // namespace

std::optional<selvary::Position> positionFrom(const json& value) {
  if (!value.is_object()) return std::nullopt;
  selvary::Position position;
  // Tested before the reads below, since operator[] on a const object must not be given a missing
  // key.
  if (!value.contains("points") || !value.contains("bar") || !value.contains("off")) return std::nullopt;
  if (!readCounts(value["points"], position.points, -15, 15)) return std::nullopt;
  if (!readCounts(value["bar"], position.bar, 0, 15)) return std::nullopt;
  if (!readCounts(value["off"], position.off, 0, 15)) return std::nullopt;
  return position;
}

std::optional<selvary::Dice> diceFrom(const json& value) {
  // The size is checked before anything is pushed; an empty array gives empty dice.
  if (!value.is_array() || value.size() > selvary::Dice::capacity()) return std::nullopt;
  selvary::Dice dice;
  for (const auto& entry : value) {
    const auto die = integerIn(entry, 1, 6);
    if (!die) return std::nullopt;
    dice.push_back(static_cast<std::int8_t>(*die));
  }
  return dice;
}

std::optional<selvary::MoveSequence> movesFrom(const json& value) {
  if (!value.is_array() || value.size() > selvary::MoveSequence::capacity()) return std::nullopt;
  selvary::MoveSequence moves;
  for (const auto& entry : value) {
    if (!entry.is_object() || !entry.contains("from") || !entry.contains("to") || !entry.contains("die")) {
      return std::nullopt;
    }
    // A from of 12, to of 8 and die of 4 pass; a die of 7 refuses the whole turn.
    const auto from = integerIn(entry["from"], -1, 24);
    const auto to = integerIn(entry["to"], -1, 24);
    const auto die = integerIn(entry["die"], 1, 6);
    if (!from || !to || !die) return std::nullopt;
    moves.push_back(selvary::Move{static_cast<std::int8_t>(*from), static_cast<std::int8_t>(*to),
                                  static_cast<std::int8_t>(*die)});
  }
  return moves;
}

}  // namespace selvary::server

namespace selvary::server {

json standardRulesJson() {
  json rules = json::object();
  rules["first_roll"] = "white";
  rules["double_cube"] = false;
  rules["long_double_head"] = 1;
  rules["time_limit"] = 0;
  return rules;
}

}  // namespace selvary::server
