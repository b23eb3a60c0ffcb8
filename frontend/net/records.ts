// The game server's records as the page reads them, and the one checked reader of each:
// every record the server sends is read here before any other code sees it. Fields the
// page does not read are left out.
import { isPlainObject } from "../app/storage";
import type { Move, Position, Side, Variant } from "../rules/types";
import { UNREADABLE_REPLY } from "./api";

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

/** The match the asking player still plays, as the lobby answer names it. */
export interface RunningMatch {
  id: ServerId;
  variant: Variant;
}

/** The lobby answer: the waiting games of a variant and the asker's running match. */
export interface LobbyAnswer {
  matches: LobbyEntry[];
  running_match: RunningMatch | null;
}

/** A game between creation and the start of its match. */
export interface WaitingGame {
  id: ServerId;
  variant: string;
  /** None when the server sent none. */
  rules: MatchRules | null;
  /** "waiting", "matched" or "started"; other values are shown as they were. */
  status: string;
  /** None when the server sent no number. */
  ttl_sec: number | null;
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
  /** The server's clock when it sent the record, in the form of `last_active`. */
  server_time?: string;
}

export const UNUSABLE_MATCH = "сервер прислал неполные данные партии";

const STATUSES: readonly string[] = ["waiting", "playing", "finished"];

function unusable(): never {
  throw new Error(UNUSABLE_MATCH);
}

function unreadable(): never {
  throw new Error(UNREADABLE_REPLY);
}

const isWhole = (value: unknown, low: number, high: number): value is number =>
  Number.isSafeInteger(value) && (value as number) >= low && (value as number) <= high;

const isServerId = (value: unknown): value is ServerId => typeof value === "number" || typeof value === "string";

function sideOrNull(value: unknown): Side | null {
  if (value === null || value === undefined) return null;
  return value === 0 || value === 1 ? value : unusable();
}

function wholeList(value: unknown, length: number, low: number, high: number): number[] {
  if (!Array.isArray(value) || value.length !== length || !value.every((entry) => isWhole(entry, low, high))) unusable();
  return [...value];
}

function pair(value: unknown): [number, number] {
  const [first, second] = wholeList(value, 2, 0, 15);
  return [first, second];
}

// Positions go to the rules engine; one of another shape must never reach it.
function position(value: unknown): Position {
  if (!isPlainObject(value)) unusable();
  return { points: wholeList(value.points, 24, -15, 15), bar: pair(value.bar), off: pair(value.off) };
}

function moveList(value: unknown): Move[] {
  if (!Array.isArray(value)) unusable();
  return value.map((move) => {
    if (!isPlainObject(move)) unusable();
    const { from, to, die } = move;
    if (!isWhole(from, -1, 24) || !isWhole(to, -1, 24) || !isWhole(die, 1, 6)) unusable();
    return { from, to, die };
  });
}

function textOrNull(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

function lastActive(value: unknown): [string | null, string | null] | null {
  return Array.isArray(value) ? [textOrNull(value[0]), textOrNull(value[1])] : null;
}

/** The record as the page reads it, or a failure when a field it relies on is missing or malformed. */
export function readMatchRecord(value: unknown): MatchRecord {
  if (!isPlainObject(value)) unusable();
  const { id, variant, status } = value;
  if (!isServerId(id)) unusable();
  if (variant !== "short" && variant !== "long") unusable();
  if (typeof status !== "string" || !STATUSES.includes(status)) unusable();
  const dice = value.dice;
  if (!Array.isArray(dice) || dice.length > 4 || !dice.every((die) => isWhole(die, 1, 6))) unusable();
  const me = sideOrNull(value.me);
  const record: MatchRecord = {
    id,
    variant,
    status: status as MatchRecord["status"],
    state_before: value.state_before === null || value.state_before === undefined ? null : position(value.state_before),
    last_moves: moveList(value.last_moves),
    dice: [...dice],
    turn: sideOrNull(value.turn),
    me,
    // read only for the local side's head count
    heads: me === null ? [0, 0] : pair(value.heads),
    white_nick: typeof value.white_nick === "string" ? value.white_nick : "",
    black_nick: textOrNull(value.black_nick),
    winner: sideOrNull(value.winner),
    last_active: lastActive(value.last_active),
  };
  if (value.state !== undefined && value.state !== null) record.state = position(value.state);
  if (typeof value.result === "string") record.result = value.result;
  if (typeof value.server_time === "string") record.server_time = value.server_time;
  return record;
}

/** The match of a reply that may hold one: none when it holds none, a failure when it is unusable. */
export function readMatchIfAny(value: unknown): MatchRecord | null {
  return value === undefined || value === null ? null : readMatchRecord(value);
}

function readRules(value: unknown): MatchRules {
  if (!isPlainObject(value)) unreadable();
  const { first_roll, double_cube, long_double_head, time_limit } = value;
  if (typeof first_roll !== "string" || typeof double_cube !== "boolean") unreadable();
  if (typeof long_double_head !== "number" || typeof time_limit !== "number") unreadable();
  return { first_roll, double_cube, long_double_head, time_limit };
}

/** A waiting game as the server sent it, or a failure when it is not one. */
export function readWaitingGame(value: unknown): WaitingGame {
  if (!isPlainObject(value)) unreadable();
  const { id, variant, status, ttl_sec, creator_nick } = value;
  if (!isServerId(id) || typeof variant !== "string" || typeof status !== "string") unreadable();
  return {
    id,
    variant,
    rules: value.rules === undefined || value.rules === null ? null : readRules(value.rules),
    status,
    ttl_sec: typeof ttl_sec === "number" && Number.isFinite(ttl_sec) ? ttl_sec : null,
    creator_nick: typeof creator_nick === "string" ? creator_nick : "",
    joiner_nick: textOrNull(value.joiner_nick),
    ready_me: value.ready_me === true,
  };
}

function readLobbyEntry(value: unknown): LobbyEntry {
  if (!isPlainObject(value)) unreadable();
  const { id, creator_nick, variant } = value;
  if (!isServerId(id) || typeof creator_nick !== "string") unreadable();
  return {
    id,
    creator_nick,
    alive: value.alive === true,
    variant: typeof variant === "string" ? variant : "",
    rules: readRules(value.rules),
  };
}

/** The lobby answer's running match: none when it names none, a failure when it cannot be read. */
export function readRunningMatch(value: unknown): RunningMatch | null {
  if (value === undefined || value === null) return null;
  if (!isPlainObject(value)) unreadable();
  const { id, variant } = value;
  if (!isServerId(id) || (variant !== "short" && variant !== "long")) unreadable();
  return { id, variant };
}

/** The lobby answer, or a failure when its list or any entry of it cannot be read. */
export function readLobbyAnswer(reply: Record<string, unknown>): LobbyAnswer {
  if (!Array.isArray(reply.matches)) unreadable();
  return { matches: reply.matches.map(readLobbyEntry), running_match: readRunningMatch(reply.running_match) };
}
