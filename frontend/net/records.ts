// The game server's records as the page reads them. Fields the page does not read are left out.
import type { Move, Position, Side, Variant } from "../rules/types";

/** An identifier the server gave; it goes back to the server as the same JSON value. */
export type ServerId = number | string;

/** The rules of a network game as the server states them; the page only shows them. */
export interface MatchRules {
  first_roll: string;
  double_cube: boolean;
  long_double_head: number;
  time_limit: number;
}

/** One waiting game of the lobby list. */
export interface LobbyEntry {
  id: ServerId;
  creator_nick: string;
  alive: boolean;
  variant: string;
  rules: MatchRules;
}

/** A game between creation and the start of its match. */
export interface WaitingGame {
  id: ServerId;
  variant: string;
  rules: MatchRules;
  /** "waiting", "matched" or "started"; other values are shown as they were. */
  status: string;
  ttl_sec: number;
  creator_nick: string;
  joiner_nick: string | null;
  ready_me: boolean;
}

/** A match on the server. */
export interface MatchRecord {
  id: ServerId;
  variant: Variant;
  status: "waiting" | "playing" | "finished";
  /** A record without it is ignored as a whole. */
  state?: Position;
  /** The position before `last_moves` were played. */
  state_before?: Position | null;
  /** The last turn, in playing order, by the side other than `turn`. */
  last_moves: Move[];
  /** The dice the side to move still has to play; four equal values for a double. */
  dice: number[];
  turn: Side | null;
  /** The local player's side. */
  me: Side | null;
  /** Checkers each side has taken from its head point in the current turn. */
  heads: [number, number];
  white_nick: string;
  black_nick: string | null;
  winner: Side | null;
  /** "draw" marks a drawn match. */
  result?: string;
  /** When each player was last active: "YYYY-MM-DD HH:MM:SS", optionally with a zone offset. */
  last_active?: [string | null, string | null] | null;
}
