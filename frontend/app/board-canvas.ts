import type { BoardViewState } from "../board/draw";
import type { BoardCanvas } from "../board/geometry";
import { BoardPainter } from "../board/painter";
import { page } from "./page";
import { currentGame } from "./session";

const RESIZE_QUIET_MS = 60;
const boardPainter = new BoardPainter();
let resizeTimer: ReturnType<typeof setTimeout> | null = null;
let redrawCurrentMode: () => void = render;
/** The CSS size the backing store was last made for. */
let storeSize: { width: number; height: number } | null = null;

function pixelRatio(): number {
  return window.devicePixelRatio || 1;
}

function storeFitsClient(): boolean {
  const { boardCanvas } = page;
  const ratio = pixelRatio();
  return (
    boardCanvas.width === Math.round(boardCanvas.clientWidth * ratio) &&
    boardCanvas.height === Math.round(boardCanvas.clientHeight * ratio)
  );
}

/**
 * A burst of window resize events resizes once, after 60 ms of quiet. The canvas's
 * client size also changes without one (the status bar's height follows its text):
 * then the store follows at once, unless a window resize is already waiting.
 * `redraw` draws the board of the current mode.
 */
export function attachResizeHandler(redraw: () => void = render): void {
  redrawCurrentMode = redraw;
  window.addEventListener("resize", () => {
    if (resizeTimer !== null) clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => {
      resizeTimer = null;
      resizeCanvas();
    }, RESIZE_QUIET_MS);
  });
  new ResizeObserver(() => {
    if (resizeTimer === null && !storeFitsClient()) resizeCanvas();
  }).observe(page.boardCanvas);
}

/** The backing store follows the client size times the pixel ratio; drawing stays in CSS pixels. */
export function resizeCanvas(): void {
  const ratio = pixelRatio();
  const { boardCanvas, boardContext } = page;
  boardCanvas.width = Math.round(boardCanvas.clientWidth * ratio);
  boardCanvas.height = Math.round(boardCanvas.clientHeight * ratio);
  storeSize = { width: boardCanvas.clientWidth, height: boardCanvas.clientHeight };
  // resizing the canvas resets the context's state, the transform included
  boardContext.setTransform(ratio, 0, 0, ratio, 0, 0);
  redrawCurrentMode();
}

/**
 * The canvas as a drawing must see it: laid out for the size of its backing store,
 * which lags the client size while a window resize waits for its quiet period.
 */
function drawingCanvas(): BoardCanvas {
  const { boardCanvas } = page;
  if (storeSize === null) return boardCanvas;
  const { width, height } = boardCanvas;
  return { clientWidth: storeSize.width, clientHeight: storeSize.height, width, height };
}

/** Draws the board and leaves the shown state on the canvas; `dice` is what the canvas reports as left to play. */
export function showBoard(state: BoardViewState, dice: readonly number[] = state.dice): void {
  const { boardCanvas, boardContext, turnDot } = page;
  const { pos, turn, selected, legalTargets } = state;
  boardPainter.draw(boardContext, drawingCanvas(), state);
  turnDot.className = turn === 1 ? "dot black" : "dot";
  const data = boardCanvas.dataset;
  data.selected = selected === null ? "" : String(selected);
  data.targets = [...legalTargets].join(",");
  data.dice = dice.join(",");
  data.state = JSON.stringify({ points: pos.points, bar: pos.bar, off: pos.off });
}

/** The single-player game's board. */
export function render(): void {
  const { pos, turn, dice, selected, legalTargets, variant, aiBusy, winner, anim } = currentGame;
  const highlightDice = !aiBusy && winner === null && anim === null;
  showBoard({ pos, turn, dice, selected, legalTargets, variant, highlightDice, anim });
}
