import type { Difficulty } from "../ai/choice";
import type { MoveAnimation } from "../board/draw";
import { initialPosition } from "../rules/position";
import type { Position, Side, Variant } from "../rules/types";
import type { ScoreRecord, StatsRecord } from "./score";

/** The game as it stood after a roll or a move, for undo. */
export interface UndoSnapshot {
  pos: Position;
  turn: Side;
  dice: number[];
  winner: Side | null;
  headsUsed: number;
}

/** The front end's one live game. */
export interface GameSession {
  mode: "ai" | "net";
  pos: Position;
  turn: Side;
  dice: number[];
  winner: Side | null;
  variant: Variant;
  difficulty: Difficulty;
  selected: number | null;
  legalTargets: number[];
  history: UndoSnapshot[];
  aiBusy: boolean;
  noMovePasses: number;
  gameId: number;
  headsUsed: number;
  score: ScoreRecord;
  stats: StatsRecord;
  anim: MoveAnimation | null;
}

export const currentGame: GameSession = {
  mode: "ai",
  pos: initialPosition("short"),
  turn: 0,
  dice: [],
  winner: null,
  variant: "short",
  difficulty: "normal",
  selected: null,
  legalTargets: [],
  history: [],
  aiBusy: false,
  noMovePasses: 0,
  gameId: 0,
  headsUsed: 0,
  score: { white: 0, black: 0 },
  stats: { short: { w: 0, l: 0 }, long: { w: 0, l: 0 }, net: { short: { w: 0, l: 0 }, long: { w: 0, l: 0 } } },
  anim: null,
};
