import { engine, readTurns } from "./engine";
import type { Dice, MoveSequence, Position, Side, Variant } from "./types";

export function legalTurns(position: Position, side: Side, dice: Dice, variant: Variant, headsUsed = 0): MoveSequence[] {
  return readTurns(engine.legalTurnBytes(position, side, dice, variant, headsUsed));
}

export function distinctTurns(
  position: Position,
  side: Side,
  dice: Dice,
  variant: Variant,
  headsUsed = 0,
): MoveSequence[] {
  return readTurns(engine.distinctTurnBytes(position, side, dice, variant, headsUsed));
}
