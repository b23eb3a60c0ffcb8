import { engine, readTurns } from "../rules/engine";
import type { Dice, MoveSequence, Position, RandomSource, Side, Variant } from "../rules/types";

export type Difficulty = "easy" | "normal" | "hard";

export interface DiceOutcome {
  /** Four equal values for a double, else the smaller first. */
  dice: Dice;
  prob: number;
}

/** The 21 distinct rolls of two dice. */
export const DICE_OUTCOMES: readonly Readonly<DiceOutcome>[] = Object.freeze(
  engine.diceOutcomes().map((outcome) => Object.freeze(outcome)),
);

/** The computer's whole turn; empty when there is none. Draws from `random` at easy and normal only. */
export function chooseTurn(
  position: Position,
  side: Side,
  dice: Dice,
  variant: Variant,
  difficulty: Difficulty,
  random: RandomSource = Math.random,
): MoveSequence {
  return readTurns(engine.chooseTurnBytes(position, side, dice, variant, difficulty, random))[0];
}
