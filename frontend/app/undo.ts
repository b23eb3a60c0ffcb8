import { distinctTurns } from "../rules/turns";
import { render } from "./board-canvas";
import { hideOverlay } from "./overlay";
import { currentGame, type UndoSnapshot } from "./session";
import { setStatus } from "./status";

export function pushHistory(): void {
  const { pos, turn, dice, winner, headsUsed } = currentGame;
  currentGame.history.push({ pos, turn, dice: [...dice], winner, headsUsed });
}

// Only a state in which the player can go on playing is restored: nothing
// restarts a computer turn, a pass or a roll, so any other state would stay stuck.
function playerCanResume(snapshot: UndoSnapshot): boolean {
  const { pos, turn, dice, headsUsed } = snapshot;
  return turn === 0 && dice.length > 0 && distinctTurns(pos, turn, dice, currentGame.variant, headsUsed).length > 0;
}

export function undo(): void {
  const game = currentGame;
  if (game.aiBusy || game.winner !== null || game.anim !== null) return;
  const restored = game.history.at(-2);
  if (restored === undefined || !playerCanResume(restored)) return;
  game.history.pop();
  game.pos = restored.pos;
  game.turn = restored.turn;
  game.dice = [...restored.dice];
  game.winner = restored.winner;
  game.headsUsed = restored.headsUsed;
  game.selected = null;
  game.legalTargets = [];
  game.aiBusy = false;
  game.noMovePasses = 0;
  hideOverlay();
  setStatus("Ход отменён");
  render();
}
