// The lobby's 10-second refresh, kept apart from the lobby so that entering a match
// can stop it without importing the lobby, which leads on to the waiting room and the match.
import { Poller } from "./poller";

const LOBBY_POLL_MS = 10_000;
const lobbyPoller = new Poller(LOBBY_POLL_MS);

/** Refreshes at once and then 10 s after each refresh has ended; a running refresh chain is stopped first. */
export function startLobbyPolling(refresh: () => Promise<void>): void {
  lobbyPoller.start(refresh, { now: true });
}

/** A refresh as soon as none is out; `refresh` at once while the lobby is not refreshing. */
export function refreshLobbySoon(refresh: () => Promise<void>): void {
  if (lobbyPoller.running) lobbyPoller.runNow();
  else void refresh();
}

export function stopLobbyPolling(): void {
  lobbyPoller.stop();
}
