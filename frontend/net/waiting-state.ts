// The waiting game the local player is in, and its status poll. Kept apart from the
// waiting room's screen so that the match can clear it without importing the room.
import { Poller } from "./poller";
import type { WaitingGame } from "./records";

export type WaitingRole = "creator" | "joiner";

export let currentWaiting: WaitingGame | null = null;
export let waitingRole: WaitingRole | null = null;

const WAIT_POLL_MS = 1500;
const waitPoller = new Poller(WAIT_POLL_MS);

/** Replaces the waiting game; the role stays unless one is given. */
export function setCurrentWaiting(waiting: WaitingGame | null, role?: WaitingRole | null): void {
  currentWaiting = waiting;
  if (role !== undefined) waitingRole = role;
}

/** Polls 1.5 s from now and then 1.5 s after each poll has ended; a running poll chain is stopped first. */
export function startWaitPolling(tick: () => Promise<void>): void {
  waitPoller.start(tick);
}

export function stopWaitPolling(): void {
  waitPoller.stop();
}

/** On entering a match: no waiting game, no role, no poll. */
export function leaveWaiting(): void {
  stopWaitPolling();
  setCurrentWaiting(null, null);
}
