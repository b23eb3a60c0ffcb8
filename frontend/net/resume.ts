// What the main menu learns from the server each time it shows: a match the player has
// left (by the menu, a closed window or a crash) goes on there, the lobby answer names it,
// and the menu offers to go back to it.
import { tell } from "../app/dialog";
import { byId } from "../app/page";
import { renewGuestNick, showAccountRow } from "./account";
import { account, apiRequest, failureMessage } from "./api";
import { lobbyVariant } from "./lobby";
import { enterMatch } from "./match";
import { fetchMatch } from "./match-requests";
import { matchState } from "./match-state";
import { readRunningMatch as readRunningMatchStrictly, type RunningMatch } from "./records";
import { currentWaiting } from "./waiting-state";

let runningMatch: RunningMatch | null = null;
// Only the answer to the latest showing of the menu counts.
let menuShowing = 0;

/** The lobby answer's running match; anything else reads as none. */
export function readRunningMatch(value: unknown): RunningMatch | null {
  try {
    return readRunningMatchStrictly(value);
  } catch {
    return null;
  }
}

const resumeButton = () => byId("menu-resume");

function offer(running: RunningMatch | null): void {
  runningMatch = running;
  resumeButton().style.display = running ? "" : "none";
}

/**
 * Asks the server, for the main menu, whether the player is still in a match; without an account
 * there is none. Only once the server has said that there is none does a guest account whose nick
 * the settings have changed make way for a new one.
 */
export async function refreshRunningMatch(): Promise<void> {
  const showing = ++menuShowing;
  if (!account.token) {
    offer(null);
    return;
  }
  let answer: unknown;
  try {
    answer = (await apiRequest(`waiting.php?variant=${lobbyVariant}`)).running_match;
  } catch {
    // no answer: nothing is offered, and nothing is known
  }
  if (showing !== menuShowing) return;
  offer(readRunningMatch(answer));
  const nothingRuns = answer === null && currentWaiting === null && matchState.currentMatch === null;
  if (nothingRuns && (await renewGuestNick())) showAccountRow(byId("menu-account"));
}

const menuStillShown = () =>
  byId("menu-layer").style.display !== "none" && byId("screen-menu").classList.contains("active");

/** "Вернуться в партию": the match as it stands on the server, its board shown at once. */
export async function resumeMatch(): Promise<void> {
  const running = runningMatch;
  if (running === null) return;
  // one press enters the match once
  offer(null);
  const showing = menuShowing;
  try {
    const record = await fetchMatch(running.id);
    // the player has gone elsewhere meanwhile: the press no longer counts
    if (showing !== menuShowing || !menuStillShown()) return;
    enterMatch(record, true);
  } catch (failure) {
    await tell(`Не удалось вернуться в партию: ${failureMessage(failure)}`);
    if (menuStillShown()) void refreshRunningMatch();
  }
}
