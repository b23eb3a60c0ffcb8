import { attachResizeHandler, resizeCanvas } from "./board-canvas";
import { redrawBoardInMode } from "./board-mode";
import { attachButtonHandlers } from "./buttons";
import { lookUpPageElements } from "./page";
import { network } from "./network";
import { loadScore } from "./score";
import { showScreen } from "./screens";
import { loadSettings } from "./settings";

export async function startUp(): Promise<void> {
  lookUpPageElements();
  attachResizeHandler(redrawBoardInMode);
  loadSettings();
  loadScore();
  // no button reacts and nothing is sent before the stored token is known
  await network().loadAccount();
  attachButtonHandlers();
  showScreen("menu");
  resizeCanvas();
}
