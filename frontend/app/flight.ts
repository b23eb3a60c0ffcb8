// Checkers in flight: each move, the single-player game's and network play's, flies for 750 ms.
import { MOVE_ANIMATION_MS } from "../board/draw";
import type { Move, Side } from "../rules/types";
import { render } from "./board-canvas";
import { currentGame } from "./session";

/** Draws every animation frame of the flight now in `anim` until it lands or another takes its place. */
export function drawFlightFrames(draw: () => void): void {
  const flying = currentGame.anim;
  const frame = () => {
    if (flying === null || currentGame.anim !== flying) return;
    draw();
    if (performance.now() - flying.start < MOVE_ANIMATION_MS) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

/** Flies `player`'s checker for 750 ms, each frame drawn by `draw`, then runs `landed`; a flight another has replaced is left alone. */
export function flyChecker(move: Move, player: Side, draw: () => void, landed: () => void): void {
  const flying = { from: move.from, to: move.to, start: performance.now(), player };
  currentGame.anim = flying;
  drawFlightFrames(draw);
  setTimeout(() => {
    if (currentGame.anim === flying) currentGame.anim = null;
    landed();
  }, MOVE_ANIMATION_MS);
}

/** Flies the single-player game's checker for 750 ms, then runs `next`; a newer game voids the landing. */
export function animateMove(move: Move, next: () => void): void {
  const { gameId } = currentGame;
  flyChecker(move, currentGame.turn, render, () => {
    if (currentGame.gameId === gameId) next();
  });
}
