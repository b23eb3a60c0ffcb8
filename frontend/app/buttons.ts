import type { Variant } from "../rules/types";
import { onBoardClickInMode } from "./board-mode";
import { ask } from "./dialog";
import { newGame, startSinglePlayer } from "./game";
import { network } from "./network";
import { hideOverlay } from "./overlay";
import { byId, page } from "./page";
import { openRulesScreen, rulesScreenContext } from "./rules-screen";
import { fillRatingTable } from "./score";
import { showScreen, type ScreenName } from "./screens";
import { fillSettingsScreen, readSettingsScreen } from "./settings";
import { undo } from "./undo";

function onClick(element: Element, handler: (element: HTMLElement) => void): void {
  element.addEventListener("click", () => handler(element as HTMLElement));
}

function goTo(button: HTMLElement): void {
  const target = button.dataset.goto as ScreenName | undefined;
  if (!target) return;
  network().stopLobbyPolling();
  if (target === "settings") {
    fillSettingsScreen();
    network().renderAccountStatus();
  }
  if (target === "rating") fillRatingTable();
  showScreen(target);
}

function goBackFromRules(): void {
  if (!rulesScreenContext) return;
  if (rulesScreenContext.from === "lobby") network().returnToLobby();
  else showScreen(rulesScreenContext.from);
}

function startFromRules(): void {
  if (!rulesScreenContext) return;
  const { mode, variant } = rulesScreenContext;
  if (mode === "single") startSinglePlayer(variant);
  else network().startFromRules(mode, variant);
}

function backToMenu(): void {
  network().leaveForMenu();
  showScreen("menu");
}

/** The board's way to the menu; a match still being played is left only when the player says so. */
function leaveBoardForMenu(hideResult: boolean): void {
  const leave = () => {
    if (hideResult) hideOverlay();
    backToMenu();
  };
  const question = network().leaveQuestion();
  if (question === null) {
    leave();
    return;
  }
  void ask(question).then((yes) => {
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
  onClick(byId("rules-action"), startFromRules);
  onClick(page.menuButton, () => leaveBoardForMenu(false));
  onClick(page.undoButton, undo);
  onClick(page.overlayNewGameButton, newGame);
  page.boardCanvas.addEventListener("click", onBoardClickInMode);
  onClick(page.overlayMenuButton, () => leaveBoardForMenu(true));
  onClick(byId("set-save"), () => {
    readSettingsScreen();
    showScreen("menu");
  });
  network().attachHandlers();
}
