import { attachResizeHandler, resizeCanvas } from "./board-canvas";
import { attachButtonHandlers } from "./buttons";
import { lookUpPageElements } from "./page";
import { loadScore } from "./score";
import { showScreen } from "./screens";
import { loadSettings } from "./settings";

export function startUp(): void {
  lookUpPageElements();
  attachResizeHandler();
  loadSettings();
  loadScore();
  attachButtonHandlers();
  showScreen("menu");
  resizeCanvas();
}
