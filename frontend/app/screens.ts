import { network } from "./network";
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

export function refreshMenuStatus(): void {
  byId("menu-nick").textContent = settings.nick;
  const server = byId("menu-server");
  server.textContent = "проверка…";
  server.className = "st-value";
  byId("menu-version").textContent = versionText();
  network().showMenuStatus(server, byId("menu-account"));
}
