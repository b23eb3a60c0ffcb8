#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "selvary/dice.hpp"
#include "selvary/position.hpp"

namespace selvary::server {

using nlohmann::json;

std::string_view variantName(selvary::Variant variant);
std::optional<selvary::Variant> variantNamed(std::string_view name);

json positionJson(const selvary::Position& position);
json moveJson(const selvary::Move& move);
json movesJson(const selvary::MoveSequence& moves);
json diceJson(const selvary::Dice& dice);

// A JSON integer within [low, high], whether it came signed or unsigned;
// nothing for any other value.
std::optional<std::int64_t> integerIn(const json& value, std::int64_t low, std::int64_t high);

// Reading back what this server wrote; nothing when the value is not of the form.
std::optional<selvary::Position> positionFrom(const json& value);
std::optional<selvary::Dice> diceFrom(const json& value);

// A submitted turn: at most four objects with integer `from`, `to` and `die`
// in the board's ranges; nothing otherwise.
std::optional<selvary::MoveSequence> movesFrom(const json& value);

}  // namespace selvary::server

namespace selvary::server {

// The only rules this server plays: white first, no cube, one head checker
// on a double, no time limit.
json standardRulesJson();

}  // namespace selvary::server
