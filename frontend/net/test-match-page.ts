// Test support: the real page in jsdom for a match, its board at the window's first
// size, no statistics yet, the buttons wired.
import { vi } from "vitest";
import { attachButtonHandlers } from "../app/buttons";
import { useLogFiles } from "../app/game-log";
import { currentGame } from "../app/session";
import { loadPage } from "../app/test-page";
import { initialPosition } from "../rules/position";
import { DEFAULT_SERVER_BASE_URL, useServerBaseUrl } from "./api";
import { leaveMatch } from "./match";
import type { MatchRecord } from "./records";

export function loadMatchPage(): HTMLCanvasElement {
  loadPage();
  localStorage.clear();
  const canvas = document.getElementById("board") as HTMLCanvasElement;
  Object.defineProperty(canvas, "clientWidth", { configurable: true, value: 570 });
  Object.defineProperty(canvas, "clientHeight", { configurable: true, value: 660 });
  currentGame.stats = { short: { w: 0, l: 0 }, long: { w: 0, l: 0 }, net: { short: { w: 0, l: 0 }, long: { w: 0, l: 0 } } };
  attachButtonHandlers();
  return canvas;
}

/** After a test: leaves a match still open, with real timers, no mocks, no log files and the built-in server address. */
export function leaveMatchPage(): void {
  if (currentGame.mode === "net") leaveMatch();
  vi.useRealTimers();
  vi.restoreAllMocks();
  useLogFiles(null);
  useServerBaseUrl(DEFAULT_SERVER_BASE_URL);
}

/** A match being played at the short start, the local player white with [3, 5] to play. */
export function matchRecord(fields: Partial<MatchRecord> = {}): MatchRecord {
  return {
    id: 7,
    variant: "short",
    status: "playing",
    state: initialPosition("short"),
    state_before: null,
    last_moves: [],
    dice: [3, 5],
    turn: 0,
    me: 0,
    heads: [0, 0],
    white_nick: "Аня",
    black_nick: "Боря",
    winner: null,
    last_active: null,
    ...fields,
  };
}
