import { chooseTurn } from "../ai/choice";
import { MOVE_ANIMATION_MS } from "../board/draw";
import type { Move } from "../rules/types";
import { render } from "./board-canvas";
import { currentGame, inThisGameAfter } from "./session";
import { formatDice, setStatus } from "./status";

const FIRST_MOVE_DELAY_MS = 1600;
const BETWEEN_MOVES_DELAY_MS = 1100;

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

/** Flies the checker for 750 ms, then runs `next`; a newer game voids the landing. */
export function animateMove(move: Move, next: () => void): void {
  const game = currentGame;
  game.anim = { from: move.from, to: move.to, start: performance.now(), player: game.turn };
  drawFlightFrames(render);
  inThisGameAfter(MOVE_ANIMATION_MS, () => {
    game.anim = null;
    next();
  });
}

/** Plays the computer's chosen turn; `commitMove` lands each move once its flight is over. */
export function playComputerTurn(commitMove: (move: Move) => void): void {
  const game = currentGame;
  if (game.winner !== null) return;
  game.aiBusy = true;
  const moves = chooseTurn(game.pos, game.turn, game.dice, game.variant, game.difficulty);
  let nextIndex = 0;
  setStatus(`Компьютер: выпало ${formatDice(game.dice)}`);

  const moveStep = () => {
    if (game.winner !== null || nextIndex >= moves.length) {
      game.aiBusy = false;
      return;
    }
    const move = moves[nextIndex++];
    animateMove(move, () => afterFlight(move));
  };
  const afterFlight = (move: Move) => {
    if (game.winner !== null) {
      game.aiBusy = false;
      return;
    }
    commitMove(move);
    if (game.winner === null && nextIndex < moves.length) inThisGameAfter(BETWEEN_MOVES_DELAY_MS, moveStep);
    else game.aiBusy = false;
  };
  inThisGameAfter(FIRST_MOVE_DELAY_MS, moveStep);
}
