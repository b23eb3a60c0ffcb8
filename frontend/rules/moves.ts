import { engine } from "./engine";
import type { Move, Position, Side, Variant } from "./types";

export function shortMovesForDie(position: Position, side: Side, die: number): Move[] {
  return engine.shortMovesForDie(position, side, die);
}

export function longMovesForDie(position: Position, side: Side, die: number, allowHead = true): Move[] {
  return engine.longMovesForDie(position, side, die, allowHead);
}

export function isHeadMove(move: Move, side: Side, variant: Variant): boolean {
  return engine.isHeadMove(move, side, variant);
}
