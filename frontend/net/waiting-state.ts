// The waiting game the local player is in, and its status poll. Kept apart from the
// waiting room's screen so that the match can clear it without importing the room.
import type { WaitingGame } from "./records";

export type WaitingRole = "creator" | "joiner";

export let currentWaiting: WaitingGame | null = null;
export let waitingRole: WaitingRole | null = null;

const WAIT_POLL_MS = 1500;
let waitPollTimer: ReturnType<typeof setInterval> | null = null;

/** Replaces the waiting game; the role stays unless one is given. */
export function setCurrentWaiting(waiting: WaitingGame | null, role?: WaitingRole | null): void {
  currentWaiting = waiting;
  if (role !== undefined) waitingRole = role;
}

/** Polls every 1.5 s, the first time 1.5 s from now; a running poll is stopped first. */
export function startWaitPolling(tick: () => void): void {
  stopWaitPolling();
  waitPollTimer = setInterval(tick, WAIT_POLL_MS);
}

export function stopWaitPolling(): void {
  if (waitPollTimer !== null) clearInterval(waitPollTimer);
  waitPollTimer = null;
}

/** On entering a match: no waiting game, no role, no poll. */
export function leaveWaiting(): void {
  stopWaitPolling();
  setCurrentWaiting(null, null);
}
