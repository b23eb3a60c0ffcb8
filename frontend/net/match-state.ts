// The match the page follows: one set of values for the whole front end. Only entering
// and leaving, the merge, the replay and the local turn's clicks and moves write it.
import type { Move, Position } from "../rules/types";
import type { MatchRecord } from "./records";

export interface MatchState {
  /** The record last merged; before the first merge, the one the waiting room handed over. */
  currentMatch: MatchRecord | null;
  /** The server's position, a replay's step, or the server's position with the local moves applied. */
  matchPosition: Position | null;
  /** The local player's dice still to play. */
  matchDice: number[];
  matchHeadsUsed: number;
  matchSelected: number | null;
  matchTargets: number[];
  /** Moves of this turn the server has not taken yet. */
  pendingMoves: Move[];
  submitting: boolean;
  /** The record a finished turn was played on that waits for the server to be reached again; its moves are `pendingMoves`. */
  keptTurnOn: MatchRecord | null;
  /** The poll generation the match was entered under; every late step and answer of it checks it. */
  generation: number;
  /** `turnKey` of the turn replayed last. */
  lastReplayedTurnKey: string;
  /** `turnKey` of the local turn sent last. */
  lastSubmittedTurnKey: string;
  /** Polls that have failed since the last answer. */
  failedPolls: number;
  /** Turns and resignations whose answer has been merged; a poll sent before the latest of them brings an older record. */
  turnAnswersMerged: number;
  replaying: boolean;
  matchResultShown: boolean;
}

export const matchState: MatchState = {
  currentMatch: null,
  matchPosition: null,
  matchDice: [],
  matchHeadsUsed: 0,
  matchSelected: null,
  matchTargets: [],
  pendingMoves: [],
  submitting: false,
  keptTurnOn: null,
  generation: 0,
  lastReplayedTurnKey: "",
  lastSubmittedTurnKey: "",
  failedPolls: 0,
  turnAnswersMerged: 0,
  replaying: false,
  matchResultShown: false,
};

/** The status "playing", a side to move and a local side, and they are the same. */
export function isLocalTurn(record: MatchRecord): boolean {
  return record.status === "playing" && record.turn !== null && record.me !== null && record.turn === record.me;
}

/** The local side's head count from the record; none without a local side. */
export function headsOfMe(record: MatchRecord): number {
  return record.me === null ? 0 : record.heads[record.me];
}

/** Failed polls in a row after which the server counts as out of reach. */
export const UNREACHABLE_AFTER_POLLS = 3;

/** Whether the last three polls or more have failed with no answer since. */
export function serverUnreachable(): boolean {
  return matchState.failedPolls >= UNREACHABLE_AFTER_POLLS;
}
