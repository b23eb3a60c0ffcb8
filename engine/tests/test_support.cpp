/*
 * Gives the tests their inputs and their readable output: positionOf builds boards from a few
 * entries, the describe functions turn moves into the text that tables compare with, and two
 * generators supply positions from random play and dice lists in both orders.
 */
#include "test_support.hpp"

namespace selvary::testing {

Position positionOf(std::initializer_list<std::pair<int, int>> points, std::array<int, 2> bar,
                    std::array<int, 2> off) {
  Position position;
  // Counts are stored as given, without adding them up; an index given twice keeps the later one.
  for (const auto& [index, count] : points) position.points[index] = static_cast<std::int8_t>(count);
  for (int side = 0; side < 2; ++side) {
    position.bar[side] = static_cast<std::int8_t>(bar[side]);
    position.off[side] = static_cast<std::int8_t>(off[side]);
  }
  return position;
}

std::string describe(Move move, Side side) {
  // White uses -1 for both the bar and the tray, so the field decides: a start is read as the bar,
  // a target as the tray.
  const std::string from = move.from == barIndex(side) ? "bar" : std::to_string(move.from);
  const std::string to = move.to == offIndex(side) ? "off" : std::to_string(move.to);
  return from + ">" + to + "(" + std::to_string(move.die) + ")";
}

std::string describe(const MoveSequence& moves, Side side) {
  std::string text;
  for (const Move move : moves) {
    if (!text.empty()) text += ' ';
    text += describe(move, side);
  }
  return text;
}

std::vector<std::string> describeAll(const std::vector<MoveSequence>& turns, Side side) {
  std::vector<std::string> texts;
  // A turn without moves becomes an empty string, so it still shows in the list.
  for (const MoveSequence& turn : turns) texts.push_back(describe(turn, side));
  return texts;
}

}  // namespace selvary::testing

#include "selvary/turns.hpp"

namespace selvary::testing {

std::vector<SidePosition> reachablePositions(Variant variant, std::size_t count, std::uint32_t seed) {
  std::mt19937 engine(seed);
  // Dice and the choice of turn draw from one seeded engine, so the same seed repeats the same
  // games.
  RandomSource random = [&engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(engine); };
  std::vector<SidePosition> positions;
  while (positions.size() < count) {
    Position position = initialPosition(variant);
    Side side = WHITE;
    while (positions.size() < count && !hasBorneOffAll(position, WHITE) && !hasBorneOffAll(position, BLACK)) {
      positions.push_back({position, side});
      const auto turns = distinctTurnsWithEnds(position, side, rollDice(random), variant);
      // Having no turn is a pass. The check also keeps size() - 1 from wrapping round at zero.
      if (!turns.empty()) position = turns[std::uniform_int_distribution<std::size_t>(0, turns.size() - 1)(engine)].end;
      side = opponentOf(side);
    }
  }
  return positions;
}

std::vector<Dice> orderedRolls() {
  std::vector<Dice> rolls;
  for (int a = 1; a <= 6; ++a) {
    for (int b = 1; b <= 6; ++b) {
      const auto first = static_cast<std::int8_t>(a);
      const auto second = static_cast<std::int8_t>(b);
      rolls.push_back(a == b ? Dice{first, first, first, first} : Dice{first, second});
    }
  }
  return rolls;
}

}  // namespace selvary::testing
