import { engine } from "../rules/engine";
import type { Position, Side, Variant } from "../rules/types";

/** The static score of a position for `side`: higher is better for it. */
export function evaluatePosition(position: Position, side: Side, variant: Variant): number {
  return engine.evaluatePosition(position, side, variant);
}

export function opponentOf(side: Side): Side {
  return engine.opponentOf(side) as Side;
}
