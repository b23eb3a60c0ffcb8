// The page's one way into network play. Network play builds on the page and fills this
// in before start-up; nothing else here knows of it.
import type { Variant } from "../rules/types";
import type { Question } from "./dialog";

export type NetworkRulesMode = "net-create" | "net-join";

/** What the page asks of network play. */
export interface NetworkPlay {
  /** Reads the stored account; start-up waits for it before anything is shown or sent. */
  loadAccount(): Promise<void>;
  /** Wires the buttons of the network screens and of the account block. */
  attachHandlers(): void;
  /** Fills the main menu's server and account rows, and offers the match the player has left. */
  showMenuStatus(serverRow: HTMLElement, accountRow: HTMLElement): void;
  /** What to ask before the board is left for the menu; null when nothing would be left running. */
  leaveQuestion(): Question | null;
  /** Writes the settings screen's account line. */
  renderAccountStatus(): void;
  /** The rules of the game being created or joined, as the rules screen shows them. */
  matchRulesText(mode: NetworkRulesMode): string;
  /** The rules screen's action in a network mode. */
  startFromRules(mode: NetworkRulesMode, variant: Variant): void;
  /** Shows the lobby again, refreshed; a waiting game joined or created is left. */
  returnToLobby(): void;
  /** Another screen is chosen: the lobby stops refreshing. */
  stopLobbyPolling(): void;
  /** The main menu is chosen: the match, the waiting room and the lobby are left. */
  leaveForMenu(): void;
  /** A click on the board while a match is shown. */
  onBoardClick(click: Pick<MouseEvent, "clientX" | "clientY">): void;
  /** Draws the match again, such as after a resize. */
  redrawBoard(): void;
}

let play: NetworkPlay | null = null;

export function useNetworkPlay(network: NetworkPlay): void {
  play = network;
}

export function network(): NetworkPlay {
  if (play === null) throw new Error("network play is not set up");
  return play;
}
