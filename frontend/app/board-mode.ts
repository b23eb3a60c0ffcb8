// The board belongs to the single-player game in mode "ai" and to the network match in
// mode "net": the session's mode is what routes the board's clicks and redraws.
import { matchState } from "../net/match-state";
import { renderMatch } from "../net/match-view";
import { onMatchBoardClick } from "../net/net-turn";
import { render } from "./board-canvas";
import { onBoardClick } from "./game";
import { currentGame } from "./session";

export function onBoardClickInMode(click: Pick<MouseEvent, "clientX" | "clientY">): void {
  if (currentGame.mode === "net") onMatchBoardClick(click);
  else onBoardClick(click);
}

export function redrawBoardInMode(): void {
  if (currentGame.mode === "net") renderMatch(matchState.currentMatch);
  else render();
}
