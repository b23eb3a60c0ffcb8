export const APP_VERSION = "0.1.0";
export const BUILD_DATE = "2026-09-18";

export function versionText(): string {
  return `${APP_VERSION} (сборка ${BUILD_DATE})`;
}

/** The elements that several parts of the page drive, looked up once at start-up. */
export interface PageElements {
  boardCanvas: HTMLCanvasElement;
  boardContext: CanvasRenderingContext2D;
  statusText: HTMLElement;
  turnDot: HTMLElement;
  scoreText: HTMLElement;
  undoButton: HTMLButtonElement;
  resignButton: HTMLButtonElement;
  menuButton: HTMLButtonElement;
  resultOverlay: HTMLElement;
  overlayTitle: HTMLElement;
  overlaySubtitle: HTMLElement;
  overlayNewGameButton: HTMLButtonElement;
  overlayMenuButton: HTMLButtonElement;
}

export let page: PageElements;

export function byId<T extends HTMLElement = HTMLElement>(id: string): T {
  const element = document.getElementById(id);
  if (!element) throw new Error(`no element #${id}`);
  return element as T;
}

export function lookUpPageElements(): void {
  const boardCanvas = byId<HTMLCanvasElement>("board");
  const boardContext = boardCanvas.getContext("2d");
  if (!boardContext) throw new Error("no 2-D context for #board");
  page = {
    boardCanvas,
    boardContext,
    statusText: byId("status"),
    turnDot: byId("turn-dot"),
    scoreText: byId("score"),
    undoButton: byId("undo"),
    resignButton: byId("resign-btn"),
    menuButton: byId("menu-btn"),
    resultOverlay: byId("overlay"),
    overlayTitle: byId("overlay-title"),
    overlaySubtitle: byId("overlay-sub"),
    overlayNewGameButton: byId("overlay-btn"),
    overlayMenuButton: byId("overlay-menu-btn"),
  };
}
