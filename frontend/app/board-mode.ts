// The board belongs to the single-player game in mode "ai" and to the network match in
// mode "net": the session's mode is what routes the board's clicks and redraws.
import { render } from "./board-canvas";
import { onBoardClick } from "./game";
import { network } from "./network";
import { currentGame } from "./session";

export function onBoardClickInMode(click: Pick<MouseEvent, "clientX" | "clientY">): void {
  if (currentGame.mode === "net") network().onBoardClick(click);
  else onBoardClick(click);
}

export function redrawBoardInMode(): void {
  if (currentGame.mode === "net") network().redrawBoard();
  else render();
}
