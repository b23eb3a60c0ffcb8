// The lobby's 10-second refresh timer, kept apart from the lobby so that entering a match
// can stop it without importing the lobby, which leads on to the waiting room and the match.
const LOBBY_POLL_MS = 10_000;
let lobbyPollTimer: ReturnType<typeof setInterval> | null = null;

/** Refreshes every 10 s from now on, not at once; a running timer is stopped first. */
export function startLobbyPolling(refresh: () => void): void {
  stopLobbyPolling();
  lobbyPollTimer = setInterval(refresh, LOBBY_POLL_MS);
}

export function stopLobbyPolling(): void {
  if (lobbyPollTimer !== null) clearInterval(lobbyPollTimer);
  lobbyPollTimer = null;
}
