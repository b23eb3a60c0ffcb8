// Test support: board positions and view states for the drawing tests and the
// pixel comparison, each naming only what it sets.
import type { Position } from "../rules/types";
import type { BoardViewState } from "./draw";

/** Checkers on the points given (positive white, negative black), the rest empty. */
export function boardPosition(
  points: Record<number, number> = {},
  bar: [number, number] = [0, 0],
  off: [number, number] = [0, 0],
): Position {
  const all = new Array<number>(24).fill(0);
  for (const [index, count] of Object.entries(points)) all[Number(index)] = count;
  return { points: all, bar, off };
}

/** An empty board, white to move, no dice, nothing selected, nothing flying. */
export function viewState(over: Partial<BoardViewState> = {}): BoardViewState {
  return {
    pos: boardPosition(),
    turn: 0,
    dice: [],
    selected: null,
    legalTargets: [],
    variant: "short",
    highlightDice: false,
    anim: null,
    ...over,
  };
}
