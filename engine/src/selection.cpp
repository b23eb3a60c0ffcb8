/*
 * Translates clicks on points, the bar and the bear-off area into actions such as select, deselect
 * or move. The context is only read, so the caller carries out the action and supplies the new
 * state with the next click. Legality comes from the full list of legal turns, so a target is
 * offered only if moving there begins one of them.
 */
#include "selvary/selection.hpp"

#include <algorithm>

namespace selvary {

namespace {

std::vector<MoveSequence> turnsOf(const SelectionContext& context) {
  return legalTurns(context.pos, context.turn, context.dice, context.variant, context.headsUsed);
}

// Clicks are ignored once there is a winner or while there are no dice to play.
bool clicksCount(const SelectionContext& context) { return !context.winner && !context.dice.empty(); }

SelectionAction actionOf(SelectionAction::Kind kind) {
  SelectionAction action;
  action.action = kind;
  return action;
}

SelectionAction selectOrRefuse(const SelectionContext& context, int index) {
  SelectionAction action = actionOf(SelectionAction::Kind::Select);
  action.targets = legalTargetsFrom(context, index);
  if (action.targets.empty()) return actionOf(SelectionAction::Kind::NoMoves);
  action.from = index;
  return action;
}

SelectionAction moveAction(Move move) {
  SelectionAction action = actionOf(SelectionAction::Kind::Move);
  action.move = move;
  return action;
}

}  // namespace

std::vector<int> legalTargetsFrom(const SelectionContext& context, int index) {
  std::vector<int> targets;
  for (const MoveSequence& turn : turnsOf(context)) {
    const Move first = turn[0];
    if (first.from != index) continue;
    // Many turns share a first move: 7>4 5>4 and 7>4 4>3 both give target 4, which is listed once.
    if (std::find(targets.begin(), targets.end(), first.to) == targets.end()) targets.push_back(first.to);
  }
  return targets;
}

// Checks ownership only; a selectable checker may still have no legal move.
bool isSelectable(const SelectionContext& context, int index) {
  if (index == barIndex(context.turn)) return context.pos.bar[context.turn] > 0;
  return index >= 0 && index < POINT_COUNT && ownCount(context.pos, index, context.turn) > 0;
}

std::optional<Move> findMove(const SelectionContext& context, int target) {
  if (!context.selected) return std::nullopt;
  for (const MoveSequence& turn : turnsOf(context)) {
    const Move first = turn[0];
    // When two dice lead to the same target, the earlier turn in the list decides which die is
    // spent.
    if (first.from == *context.selected && first.to == target) return first;
  }
  return std::nullopt;
}

SelectionAction clickPoint(const SelectionContext& context, int point) {
  if (!clicksCount(context)) return {};
  const bool ownChecker = ownCount(context.pos, point, context.turn) > 0;
  if (!context.selected) {
    if (!ownChecker) return {};
    return selectOrRefuse(context, point);
  }
  if (*context.selected == point) return actionOf(SelectionAction::Kind::Deselect);
  // Tried before reselection, so clicking an own stack that is a legal target moves there instead
  // of selecting it.
  if (const std::optional<Move> move = findMove(context, point)) return moveAction(*move);
  if (ownChecker) return selectOrRefuse(context, point);
  return {};
}

SelectionAction clickBar(const SelectionContext& context) {
  if (!clicksCount(context)) return {};
  if (context.pos.bar[context.turn] == 0) return {};
  const int bar = barIndex(context.turn);
  // An empty selection compares unequal to the bar index, so no separate check is needed.
  if (context.selected == bar) return actionOf(SelectionAction::Kind::Deselect);
  return selectOrRefuse(context, bar);
}

SelectionAction clickOff(const SelectionContext& context) {
  if (!clicksCount(context) || !context.selected) return {};
  if (*context.selected == barIndex(context.turn)) return {};
  if (const std::optional<Move> move = findMove(context, offIndex(context.turn))) return moveAction(*move);
  return {};
}

}  // namespace selvary
