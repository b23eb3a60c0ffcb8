#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "selvary/small_list.hpp"

namespace selvary {

// 0 = white, 1 = black; the other side is 1 - side.
using Side = int;
inline constexpr Side WHITE = 0;
inline constexpr Side BLACK = 1;

enum class Variant : std::uint8_t { Short, Long };

inline constexpr int POINT_COUNT = 24;
inline constexpr int CHECKERS_PER_SIDE = 15;

// Counts fit a signed byte: at most 15 checkers of one colour anywhere.
struct Position {
  std::array<std::int8_t, POINT_COUNT> points{};  // > 0 white, < 0 black
  std::array<std::int8_t, 2> bar{};
  std::array<std::int8_t, 2> off{};

  friend bool operator==(const Position&, const Position&) = default;
};

// `from` is a point or the mover's bar index; `to` a point or its off index.
struct Move {
  std::int8_t from = 0;
  std::int8_t to = 0;
  std::int8_t die = 0;

  friend bool operator==(const Move&, const Move&) = default;
};

// The moves of one turn in playing order; a turn plays at most four dice.
using MoveSequence = SmallList<Move, 4>;

Position initialPosition(Variant variant);
Position clonePosition(const Position& position);

constexpr int sideSign(Side side) { return side == WHITE ? 1 : -1; }
constexpr Side opponentOf(Side side) { return 1 - side; }

constexpr int ownCount(const Position& position, int point, Side side) {
  const int value = position.points[point];
  return side == WHITE ? (value > 0 ? value : 0) : (value < 0 ? -value : 0);
}

constexpr int opponentCount(const Position& position, int point, Side side) {
  const int value = position.points[point];
  return (value < 0 ? -value : value) - ownCount(position, point, side);
}

constexpr int headPoint(Side side, Variant variant) {
  if (side == WHITE) return 23;
  return variant == Variant::Short ? 0 : 11;
}

constexpr int barIndex(Side side) { return side == WHITE ? -1 : 24; }
constexpr int offIndex(Side side) { return side == WHITE ? -1 : 24; }

// Not brought into 0..23: past the end means bearing off; black's negative
// targets in `long` wrap (see the move generator).
constexpr int targetPoint(Side side, int point, int die, Variant variant) {
  return side == BLACK && variant == Variant::Short ? point + die : point - die;
}

constexpr int pipDistance(Side side, int point, Variant variant) {
  if (side == WHITE) return point + 1;
  if (variant == Variant::Short) return 24 - point;
  return point >= 12 ? point - 11 : point + 13;
}

constexpr bool isHomePoint(Side side, int point, Variant variant) {
  if (side == WHITE) return point >= 0 && point <= 5;
  if (variant == Variant::Short) return point >= 18 && point <= 23;
  return point >= 12 && point <= 17;
}

bool allHome(const Position& position, Side side, Variant variant);

constexpr bool hasBorneOffAll(const Position& position, Side side) {
  return position.off[side] == CHECKERS_PER_SIDE;
}

Position applyMove(const Position& position, Side side, Move move);
Position applyMoves(const Position& position, Side side, const MoveSequence& moves);
int pipCount(const Position& position, Side side, Variant variant);
std::string positionKey(const Position& position);
std::string_view sideName(Side side);

}  // namespace selvary
