// A match against the real game server on a loopback port: the page plays one side
// through its own requests, a scripted player the other.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { currentGame } from "../app/session";
import { useMemoryLog } from "../app/test-log";
import { answerDialog, shownDialog, text } from "../app/test-page";
import { flightStartCenter, layoutForCanvas, markerCenter } from "../board/geometry";
import { legalTurns } from "../rules/turns";
import type { Move, Side } from "../rules/types";
import { startGameServer, unusedServerUrl } from "../e2e/game-server.mjs";
import { NetPlayer } from "../e2e/net-player.mjs";
import { account, useServerBaseUrl } from "./api";
import { enterMatch, leaveMatch, pollMatch, turnKey } from "./match";
import { readMatchRecord } from "./records";
import { matchState } from "./match-state";
import type { MatchRecord } from "./records";
import { leaveMatchPage, loadMatchPage } from "./test-match-page";
import { watchRequests } from "./test-requests";

// Requests take real time while the page's own timers are the test's.
const realSetTimeout = globalThis.setTimeout;

let server: Awaited<ReturnType<typeof startGameServer>>;
let canvas: HTMLCanvasElement;
let statusLines: string[];

beforeAll(async () => {
  server = await startGameServer();
});
afterAll(() => server.stop());

beforeEach(() => {
  canvas = loadMatchPage();
  // timers and flights are the test's; requests go to the real server
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "requestAnimationFrame", "performance"] });
  useServerBaseUrl(server.baseUrl);
  useMemoryLog();
  watch = watchRequests();
  statusLines = [];
  const status = document.getElementById("status")!;
  // every text the status line shows, also those replaced within the same task
  new MutationObserver((records) => {
    for (const record of records) for (const node of record.addedNodes) statusLines.push(node.textContent ?? "");
  }).observe(status, { childList: true });
});

afterEach(() => {
  leaveMatchPage();
  account.token = null;
});

/** A started match in which the page is the joiner (white, to move first) and `other` the creator. */
async function startedMatch(): Promise<{ first: MatchRecord; other: NetPlayer; page: NetPlayer }> {
  const page = new NetPlayer(server.baseUrl);
  const other = new NetPlayer(server.baseUrl);
  await page.guestLogin("Аня");
  await other.guestLogin("Боря");
  const waiting = await other.create("short");
  await page.join(waiting.id);
  await other.ready(waiting.id);
  const started = await page.ready(waiting.id);
  account.token = page.token;
  return { first: readMatchRecord((started as { match: unknown }).match), other, page };
}

/** Waits in real time, without moving the page's timers, until `check` holds. */
async function until(check: () => boolean, what: string): Promise<void> {
  // a loaded machine stretches requests; the test's own time-out is longer still
  const deadline = Date.now() + 15000;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`still not ${what}`);
    await new Promise((resolve) => realSetTimeout(resolve, 5));
  }
}

const answered = () => until(() => !matchState.submitting, "answered");

let watch: ReturnType<typeof watchRequests>;

/** The next poll: a poll still out ends first, and the next one goes 1.5 s after it. */
async function nextPoll(): Promise<void> {
  await watch.ended("match.php");
  vi.advanceTimersByTime(1500);
}

/** The page's side to move: when the scripted player moves first, its turn is played and replayed. */
async function pageToMove(first: MatchRecord, other: NetPlayer): Promise<void> {
  if (first.turn === first.me) return;
  const after = await other.playTurnIfMine(first.id);
  await nextPoll();
  await until(() => matchState.replaying, "replaying");
  vi.advanceTimersByTime(750 * after.last_moves.length);
  expect(matchState.replaying).toBe(false);
}

function clickIndex(index: number, side: Side): void {
  const layout = layoutForCanvas(canvas);
  const ownEnd = side === 0 ? -1 : 24;
  const { x, y } = index === ownEnd ? flightStartCenter(layout, index, side) : markerCenter(layout, index, side);
  canvas.dispatchEvent(new MouseEvent("click", { clientX: x, clientY: y, bubbles: true }));
}

/** Plays one move of a legal turn for the dice left by two clicks; the last move ends in its flight. */
function clickMove(side: Side): Move {
  const { matchPosition, matchDice, matchHeadsUsed } = matchState;
  const [move] = legalTurns(matchPosition!, side, matchDice, "short", matchHeadsUsed)[0];
  clickIndex(move.from, side);
  const { x, y } = markerCenter(layoutForCanvas(canvas), move.to, side);
  canvas.dispatchEvent(new MouseEvent("click", { clientX: x, clientY: y, bubbles: true }));
  return move;
}

/** Merges the server's record the way the first poll does. */
async function synchronised(first: MatchRecord): Promise<void> {
  enterMatch(first);
  await until(() => matchState.matchPosition !== null, "synchronised");
}

describe("a match on the real server", () => {
  it("is asked for at once on entering and then 1.5 s after each answer", async () => {
    const { first } = await startedMatch();
    const poll = `match.php?id=${first.id}`;
    enterMatch(first);
    expect(watch.sent(poll)).toBe(1);
    await watch.ended(poll);
    expect(matchState.matchPosition).not.toBeNull();
    for (let answered = 1; answered <= 4; answered++) {
      vi.advanceTimersByTime(1499);
      expect(watch.sent(poll)).toBe(answered);
      vi.advanceTimersByTime(1);
      expect(watch.sent(poll)).toBe(answered + 1);
      await watch.ended(poll);
    }
  });

  it("sends the local turn whole, does not replay it, and replays the opponent's turn move by move", async () => {
    const { first, other } = await startedMatch();
    const me = first.me!;
    await synchronised(first);
    await pageToMove(first, other);
    expect(text("status")).toMatch(/^Ваш ход \(Аня\): /);

    for (let moves = 0; !matchState.submitting && moves < 4; moves++) {
      clickMove(me);
      vi.advanceTimersByTime(750);
    }
    expect(matchState.submitting).toBe(true);
    expect(text("status")).toBe("Отправляем ход…");
    const sent = matchState.lastSubmittedTurnKey;
    await answered();
    expect(matchState.pendingMoves).toEqual([]);
    expect(matchState.currentMatch!.turn).toBe(1 - me);
    expect(text("status")).toBe("Ход соперника (Боря)…");

    // the page's own turn comes back in the record's last moves and is not replayed
    const polled = matchState.currentMatch;
    await nextPoll();
    await until(() => matchState.currentMatch !== polled, "polled");
    const { state_before, last_moves } = matchState.currentMatch!;
    expect(turnKey(state_before!, last_moves)).toBe(sent);
    expect(matchState.replaying).toBe(false);

    const after = await other.playTurnIfMine(first.id);
    const replayed: Move[] = after.last_moves;
    expect(replayed.length).toBeGreaterThan(0);
    await nextPoll();
    await until(() => matchState.replaying, "replaying");
    expect(currentGame.anim).toMatchObject({ from: replayed[0].from, to: replayed[0].to, player: 1 - me });
    vi.advanceTimersByTime(750 * replayed.length);
    expect(matchState.replaying).toBe(false);
    expect(JSON.parse(canvas.dataset.state!)).toEqual(after.state);
    expect(canvas.dataset.dice).toBe(after.dice.join(","));
  });

  it("shows a refused turn and then the server's record: the opponent resigned while the moves were on their way", async () => {
    const { first, other } = await startedMatch();
    const me = first.me!;
    await synchronised(first);
    await pageToMove(first, other);
    const before = matchState.currentMatch!.state;
    // every move but the last of the roll
    for (let moves = 0; matchState.matchDice.length > 1 && moves < 3; moves++) {
      clickMove(me);
      vi.advanceTimersByTime(750);
    }
    expect(matchState.pendingMoves.length).toBeGreaterThan(0);
    expect(matchState.submitting).toBe(false);
    await other.resign(first.id);
    // the last move lands and the turn goes out before the page has heard of the resignation
    clickMove(me);
    vi.advanceTimersByTime(750);
    const refused = () => statusLines.findIndex((line) => line.startsWith("Ошибка хода: "));
    await until(() => refused() >= 0 && statusLines.at(-1) === "Вы победили!", "refused and finished");
    expect(statusLines[refused()]).toBe("Ошибка хода: Партия уже завершена");
    expect(matchState.pendingMoves).toEqual([]);
    expect(JSON.parse(canvas.dataset.state!)).toEqual(before);
    expect(text("overlay-title")).toBe("Вы победили!");
    expect(currentGame.stats.net.short).toEqual({ w: 1, l: 0 });
  });

  it("asks in the page whether to resign while the polls go on, and counts the loss", async () => {
    const { first, page } = await startedMatch();
    await synchronised(first);
    document.getElementById("resign-btn")!.click();
    await until(() => shownDialog() !== null, "asked");
    expect(shownDialog()).toEqual({
      title: "Сдаться?",
      text: "Партия закончится, победа достанется сопернику.",
      buttons: ["Сдаться", "Отмена"],
    });
    const beforePoll = matchState.currentMatch;
    await nextPoll();
    await until(() => matchState.currentMatch !== beforePoll, "polled under the question");
    answerDialog("Отмена");
    await until(() => shownDialog() === null, "closed");
    expect((await page.match(first.id)).status).toBe("playing");

    document.getElementById("resign-btn")!.click();
    await until(() => shownDialog() !== null, "asked again");
    answerDialog("Сдаться");
    await until(() => text("overlay-title") === "Победил соперник", "lost");
    expect(text("status")).toBe("Победил: Боря");
    expect(text("overlay-sub")).toBe("Вы сдались");
    expect(currentGame.stats.net.short).toEqual({ w: 0, l: 1 });
  });

  it("tells a resignation the server could not be asked for", async () => {
    const { first } = await startedMatch();
    await synchronised(first);
    useServerBaseUrl(await unusedServerUrl());
    document.getElementById("resign-btn")!.click();
    await until(() => shownDialog() !== null, "asked");
    answerDialog("Сдаться");
    await until(() => shownDialog()?.buttons[0] === "Закрыть", "told");
    expect(shownDialog()!.text).toMatch(/^Не удалось сдаться: .+/);
    answerDialog("Закрыть");
    expect(matchState.currentMatch!.status).toBe("playing");
  });

  it("drops answers of a poll whose match was left or replaced, and sends no poll of an old generation", async () => {
    const { first, page } = await startedMatch();
    enterMatch(first);
    const generation = matchState.generation;
    const late = pollMatch(generation);
    leaveMatch();
    await late;
    expect(matchState.currentMatch).toBeNull();
    expect(canvas.dataset.state).toBeUndefined();

    const second = await startedMatch();
    account.token = page.token;
    enterMatch(first);
    const beforeOther = pollMatch(matchState.generation);
    enterMatch(second.first);
    await beforeOther;
    expect(matchState.currentMatch!.id).toBe(second.first.id);

    const sentBefore = watch.requests.length;
    await pollMatch(generation);
    expect(watch.requests).toHaveLength(sentBefore);
  });
});
