import { login, logout, register, renderAccountStatus } from "../net/account";
import { lobbyVariant, openLobby, returnToLobby, stopLobbyPolling } from "../net/lobby";
import { isMatchRunning, LEAVE_MATCH_QUESTION, leaveMatch } from "../net/match";
import { resign } from "../net/net-turn";
import { refreshRunningMatch, resumeMatch } from "../net/resume";
import { confirmReady, createWaiting, enterWaitRoom } from "../net/waiting";
import { setCurrentWaiting, stopWaitPolling } from "../net/waiting-state";
import type { Variant } from "../rules/types";
import { onBoardClickInMode } from "./board-mode";
import { ask } from "./dialog";
import { newGame, startSinglePlayer } from "./game";
import { hideOverlay } from "./overlay";
import { byId, page } from "./page";
import { openRulesScreen, rulesScreenContext } from "./rules-screen";
import { fillRatingTable } from "./score";
import { showScreen, whenMenuShown, type ScreenName } from "./screens";
import { currentGame } from "./session";
import { fillSettingsScreen, readSettingsScreen } from "./settings";
import { undo } from "./undo";

function onClick(element: Element, handler: (element: HTMLElement) => void): void {
  element.addEventListener("click", () => handler(element as HTMLElement));
}

function goTo(button: HTMLElement): void {
  const target = button.dataset.goto as ScreenName | undefined;
  if (!target) return;
  stopLobbyPolling();
  if (target === "settings") {
    fillSettingsScreen();
    renderAccountStatus();
  }
  if (target === "rating") fillRatingTable();
  showScreen(target);
}

function goBackFromRules(): void {
  if (!rulesScreenContext) return;
  if (rulesScreenContext.from === "lobby") returnToLobby();
  else showScreen(rulesScreenContext.from);
}

function startFromRules(): void {
  if (!rulesScreenContext) return;
  const { mode, variant } = rulesScreenContext;
  if (mode === "single") startSinglePlayer(variant);
  if (mode === "net-create") void createWaiting(variant);
  if (mode === "net-join") {
    void confirmReady();
    enterWaitRoom();
  }
}

function backToMenu(): void {
  if (currentGame.mode === "net") leaveMatch();
  stopWaitPolling();
  stopLobbyPolling();
  setCurrentWaiting(null);
  showScreen("menu");
}

/** The board's way to the menu; a match still being played is left only when the player says so. */
function leaveBoardForMenu(hideResult: boolean): void {
  const leave = () => {
    if (hideResult) hideOverlay();
    backToMenu();
  };
  if (!isMatchRunning()) {
    leave();
    return;
  }
  void ask(LEAVE_MATCH_QUESTION).then((yes) => {
    if (yes) leave();
  });
}

/** Attached once at start-up, never removed. */
export function attachButtonHandlers(): void {
  for (const button of document.querySelectorAll("[data-goto]")) onClick(button, goTo);
  for (const button of document.querySelectorAll("[data-goto-back]")) onClick(button, goBackFromRules);
  for (const button of document.querySelectorAll("[data-variant]")) {
    onClick(button, (element) => openRulesScreen(element.dataset.variant as Variant, "single", "single"));
  }
  for (const button of document.querySelectorAll("[data-net-variant]")) {
    onClick(button, (element) => openLobby(element.dataset.netVariant as Variant));
  }
  onClick(byId("btn-create"), () => {
    stopLobbyPolling();
    openRulesScreen(lobbyVariant, "net-create", "lobby");
  });
  onClick(byId("rules-action"), startFromRules);
  onClick(page.menuButton, () => leaveBoardForMenu(false));
  onClick(byId("menu-resume"), () => void resumeMatch());
  whenMenuShown(() => void refreshRunningMatch());
  onClick(page.undoButton, undo);
  onClick(page.overlayNewGameButton, newGame);
  onClick(page.resignButton, () => void resign());
  page.boardCanvas.addEventListener("click", onBoardClickInMode);
  onClick(page.overlayMenuButton, () => leaveBoardForMenu(true));
  onClick(byId("acc-login"), () => void login());
  onClick(byId("acc-register"), () => void register());
  onClick(byId("acc-logout"), logout);
  onClick(byId("set-save"), () => {
    readSettingsScreen();
    showScreen("menu");
  });
}
