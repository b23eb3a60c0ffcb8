import { page } from "./page";

export function hideOverlay(): void {
  page.resultOverlay.classList.remove("visible");
}
