#pragma once

#include <optional>
#include <vector>

#include "selvary/dice.hpp"
#include "selvary/position.hpp"
#include "selvary/turns.hpp"

namespace selvary {

struct SelectionContext {
  Position pos;
  Side turn = WHITE;
  Dice dice;
  Variant variant = Variant::Short;
  std::optional<Side> winner;
  std::optional<int> selected;  // a point, or the side's bar index
  int headsUsed = 0;
};

struct SelectionAction {
  enum class Kind { None, Select, Deselect, Move, NoMoves };

  Kind action = Kind::None;
  int from = 0;              // Select
  std::vector<int> targets;  // Select: each index once, in order of first appearance
  Move move;                 // Move
};

std::vector<int> legalTargetsFrom(const SelectionContext& context, int index);
bool isSelectable(const SelectionContext& context, int index);
std::optional<Move> findMove(const SelectionContext& context, int target);

SelectionAction clickPoint(const SelectionContext& context, int point);
SelectionAction clickBar(const SelectionContext& context);
SelectionAction clickOff(const SelectionContext& context);

}  // namespace selvary
