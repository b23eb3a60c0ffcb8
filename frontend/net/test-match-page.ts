// Test support: the real page in jsdom for a match, its board at the window's first
// size, no statistics yet, the buttons wired.
import { attachButtonHandlers } from "../app/buttons";
import { currentGame } from "../app/session";
import { loadPage } from "../app/test-page";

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
