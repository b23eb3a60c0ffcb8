import { drawBoard, type BoardViewState } from "../board/draw";
import { page } from "./page";
import { currentGame } from "./session";

const RESIZE_QUIET_MS = 60;
let resizeTimer: ReturnType<typeof setTimeout> | null = null;
let redrawCurrentMode: () => void = render;

/** A burst of resize events resizes once, after 60 ms of quiet; `redraw` draws the board of the current mode. */
export function attachResizeHandler(redraw: () => void = render): void {
  redrawCurrentMode = redraw;
  window.addEventListener("resize", () => {
    if (resizeTimer !== null) clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => {
      resizeTimer = null;
      resizeCanvas();
    }, RESIZE_QUIET_MS);
  });
}

/** The backing store follows the client size times the pixel ratio; drawing stays in CSS pixels. */
export function resizeCanvas(): void {
  const ratio = window.devicePixelRatio || 1;
  const { boardCanvas, boardContext } = page;
  boardCanvas.width = Math.round(boardCanvas.clientWidth * ratio);
  boardCanvas.height = Math.round(boardCanvas.clientHeight * ratio);
  // resizing the canvas resets the context's state, the transform included
  boardContext.setTransform(ratio, 0, 0, ratio, 0, 0);
  redrawCurrentMode();
}

/** Draws the board and leaves the shown state on the canvas; `dice` is what the canvas reports as left to play. */
export function showBoard(state: BoardViewState, dice: readonly number[] = state.dice): void {
  const { boardCanvas, boardContext, turnDot } = page;
  const { pos, turn, selected, legalTargets } = state;
  drawBoard(boardContext, boardCanvas, state);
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
