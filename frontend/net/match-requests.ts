// The three requests on a match: fetch it, send a whole turn, resign. Each reply must
// hold a record the page can use; one that does not fails like a refused request.
import { isPlainObject } from "../app/storage";
import type { Move, Position, Side, Variant } from "../rules/types";
import { apiRequest, postRequest, type Reply } from "./api";
import type { MatchRecord, ServerId } from "./records";

export const UNUSABLE_MATCH = "сервер прислал неполные данные партии";

const STATUSES: readonly string[] = ["waiting", "playing", "finished"];

function unusable(): never {
  throw new Error(UNUSABLE_MATCH);
}

const isWhole = (value: unknown, low: number, high: number): value is number =>
  Number.isSafeInteger(value) && (value as number) >= low && (value as number) <= high;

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
  if (typeof id !== "number" && typeof id !== "string") unusable();
  if (variant !== "short" && variant !== "long") unusable();
  if (typeof status !== "string" || !STATUSES.includes(status)) unusable();
  const dice = value.dice;
  if (!Array.isArray(dice) || dice.length > 4 || !dice.every((die) => isWhole(die, 1, 6))) unusable();
  const me = sideOrNull(value.me);
  const record: MatchRecord = {
    id: id as ServerId,
    variant: variant as Variant,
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
  return record;
}

function matchOf(reply: Reply): MatchRecord {
  return readMatchRecord(reply.match);
}

// The identifier is the server's own, but it still must not change which request is made.
function matchPath(id: ServerId): string {
  return `match.php?id=${encodeURIComponent(String(id))}`;
}

export async function fetchMatch(id: ServerId): Promise<MatchRecord> {
  return matchOf(await apiRequest(matchPath(id)));
}

/** Sends the whole turn, each move as exactly `from`, `to` and `die`. */
export async function submitTurn(id: ServerId, moves: readonly Move[]): Promise<MatchRecord> {
  const body = { action: "move", moves: moves.map(({ from, to, die }) => ({ from, to, die })) };
  return matchOf(await postRequest(matchPath(id), body));
}

export async function resignMatch(id: ServerId): Promise<MatchRecord> {
  return matchOf(await postRequest(matchPath(id), { action: "resign" }));
}
