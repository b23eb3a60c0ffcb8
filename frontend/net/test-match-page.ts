// Test support: the real page in jsdom for a match, its board at the window's first
// size, no statistics yet, the buttons wired.
import { attachButtonHandlers } from "../app/buttons";
import { currentGame } from "../app/session";
import { loadPage } from "../app/test-page";
import { initialPosition } from "../rules/position";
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
