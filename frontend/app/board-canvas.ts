import { drawBoard } from "../board/draw";
import { page } from "./page";
import { currentGame } from "./session";

const RESIZE_QUIET_MS = 60;
let resizeTimer: ReturnType<typeof setTimeout> | null = null;

/** A burst of resize events resizes once, after 60 ms of quiet. */
export function attachResizeHandler(): void {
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
  if (currentGame.mode === "ai") render();
}

export function render(): void {
  const { pos, turn, dice, selected, legalTargets, variant, aiBusy, winner, anim } = currentGame;
  const { boardCanvas, boardContext, turnDot } = page;
  const highlightDice = !aiBusy && winner === null && anim === null;
  drawBoard(boardContext, boardCanvas, { pos, turn, dice, selected, legalTargets, variant, highlightDice, anim });
  turnDot.className = turn === 1 ? "dot black" : "dot";
  const data = boardCanvas.dataset;
  data.selected = selected === null ? "" : String(selected);
  data.targets = legalTargets.join(",");
  data.dice = dice.join(",");
  data.state = JSON.stringify({ points: pos.points, bar: pos.bar, off: pos.off });
}
