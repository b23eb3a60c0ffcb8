import { accountRowText, checkServer } from "../net/account";
import { byId, versionText } from "./page";
import { settings } from "./settings";

export type ScreenName = "menu" | "single" | "net-type" | "lobby" | "rules" | "wait" | "settings" | "rating";

/** While the menu layer is up, no game control takes focus or input. */
function setGameViewInert(inert: boolean): void {
  for (const element of document.querySelectorAll<HTMLElement>(".topbar, .board-wrap, .statusbar")) {
    element.toggleAttribute("inert", inert);
  }
}

export function showScreen(name: ScreenName): void {
  for (const screen of document.querySelectorAll(".screen")) screen.classList.remove("active");
  document.getElementById(`screen-${name}`)?.classList.add("active");
  byId("menu-layer").style.display = "block";
  setGameViewInert(true);
  if (name === "menu") refreshMenuStatus();
}

export function hideMenus(): void {
  byId("menu-layer").style.display = "none";
  setGameViewInert(false);
}

// Set by network play, which the screens do not import: it looks for a match the player has left.
let menuShownHook: () => void = () => {};

/** Runs `hook` each time the main menu is shown, after its status rows are filled. */
export function whenMenuShown(hook: () => void): void {
  menuShownHook = hook;
}

/** The main menu's account row. */
export function showAccountRow(): void {
  const account = byId("menu-account");
  const accountText = accountRowText();
  account.textContent = accountText ?? "не привязан";
  account.className = accountText === null ? "st-value st-off" : "st-value st-on";
}

export function refreshMenuStatus(): void {
  byId("menu-nick").textContent = settings.nick;
  const server = byId("menu-server");
  server.textContent = "проверка…";
  server.className = "st-value";
  showAccountRow();
  byId("menu-version").textContent = versionText();
  void checkServer(server);
  menuShownHook();
}
