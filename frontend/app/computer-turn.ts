// The computer's turn in the single-player game: its choice, played move by move.
import { chooseTurn } from "../ai/choice";
import type { Move } from "../rules/types";
import { animateMove } from "./flight";
import { currentGame, inThisGameAfter } from "./session";
import { formatDice, setStatus } from "./status";

const FIRST_MOVE_DELAY_MS = 1600;
const BETWEEN_MOVES_DELAY_MS = 1100;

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
