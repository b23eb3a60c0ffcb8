import type { Variant } from "../rules/types";
import { newGame, onBoardClick, startSinglePlayer } from "./game";
import { hideOverlay } from "./overlay";
import { byId, page } from "./page";
import { openRulesScreen, rulesScreenContext } from "./rules-screen";
import { fillRatingTable } from "./score";
import { showScreen, type ScreenName } from "./screens";
import { currentGame } from "./session";
import { fillSettingsScreen, readSettingsScreen } from "./settings";
import { undo } from "./undo";

function onClick(element: Element, handler: (element: HTMLElement) => void): void {
  element.addEventListener("click", () => handler(element as HTMLElement));
}

function goTo(button: HTMLElement): void {
  const target = button.dataset.goto as ScreenName | undefined;
  if (!target) return;
  if (target === "settings") fillSettingsScreen();
  if (target === "rating") fillRatingTable();
  showScreen(target);
}

function goBackFromRules(): void {
  if (!rulesScreenContext) return;
  showScreen(rulesScreenContext.from);
}

function startFromRules(): void {
  if (rulesScreenContext?.mode === "single") startSinglePlayer(rulesScreenContext.variant);
}

function openLobby(button: HTMLElement): void {
  const variant = button.dataset.netVariant as Variant;
  byId("lobby-title").textContent = `Игра по сети — ${variant === "short" ? "короткие сельвары" : "длинные сельвары"}`;
  showScreen("lobby");
}

function backToMenu(): void {
  showScreen("menu");
}

/** Attached once at start-up, never removed. */
export function attachButtonHandlers(): void {
  for (const button of document.querySelectorAll("[data-goto]")) onClick(button, goTo);
  for (const button of document.querySelectorAll("[data-goto-back]")) onClick(button, goBackFromRules);
  for (const button of document.querySelectorAll("[data-variant]")) {
    onClick(button, (element) => openRulesScreen(element.dataset.variant as Variant, "single", "single"));
  }
  for (const button of document.querySelectorAll("[data-net-variant]")) onClick(button, openLobby);
  onClick(byId("rules-action"), startFromRules);
  onClick(page.menuButton, backToMenu);
  onClick(page.undoButton, undo);
  onClick(page.overlayNewGameButton, newGame);
  page.boardCanvas.addEventListener("click", (event) => {
    if (currentGame.mode === "ai") onBoardClick(event);
  });
  onClick(page.overlayMenuButton, () => {
    hideOverlay();
    backToMenu();
  });
  onClick(byId("set-save"), () => {
    readSettingsScreen();
    showScreen("menu");
  });
}
