import type { Difficulty } from "../ai/choice";
import type { MoveAnimation } from "../board/draw";
import { initialPosition } from "../rules/position";
import type { Position, Side, Variant } from "../rules/types";

/** Single-player games won by the player (white) and by the computer (black). */
export interface ScoreRecord {
  white: number;
  black: number;
}

/** Wins and losses of the local player. */
export interface WinLoss {
  w: number;
  l: number;
}

export interface StatsRecord {
  short: WinLoss;
  long: WinLoss;
  net: { short: WinLoss; long: WinLoss };
}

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

/** Which game the board belongs to: the single-player game, or network play's match. */
export function setMode(mode: GameSession["mode"]): void {
  currentGame.mode = mode;
}

/** Stops the single-player game where it stands: none of its delayed steps runs, and its checker in flight is dropped. */
export function stopSinglePlayer(): void {
  currentGame.gameId += 1;
  currentGame.anim = null;
}

/** Runs `step` after the delay unless a new game has started meanwhile. */
export function inThisGameAfter(delayMs: number, step: () => void): void {
  const gameId = currentGame.gameId;
  setTimeout(() => {
    if (currentGame.gameId === gameId) step();
  }, delayMs);
}
