import { page } from "./page";

export function showOverlay(title: string, subtitle: string, offerNewGame: boolean): void {
  page.overlayTitle.textContent = title;
  page.overlaySubtitle.textContent = subtitle;
  page.resultOverlay.classList.add("visible");
  page.overlayNewGameButton.style.display = offerNewGame ? "" : "none";
  page.overlayMenuButton.style.display = "";
}

export function hideOverlay(): void {
  page.resultOverlay.classList.remove("visible");
}
