import createEngine from "./generated/engine.mjs";
import type { TurnBytes } from "./generated/engine.mjs";
import type { MoveSequence } from "./types";

/** The compiled rules and computer opponent, loaded once when the page starts. */
export const engine = await createEngine();

/** Copies a turn list out of the module's memory; call before the next call into the module. */
export function readTurns(bytes: TurnBytes): MoveSequence[] {
  const turns: MoveSequence[] = [];
  let i = 0;
  while (i < bytes.length) {
    const length = bytes[i++];
    const turn: MoveSequence = new Array(length);
    for (let k = 0; k < length; k++, i += 3) turn[k] = { from: bytes[i], to: bytes[i + 1], die: bytes[i + 2] };
    turns.push(turn);
  }
  return turns;
}
