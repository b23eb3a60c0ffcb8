// A server that takes every request and then says nothing, its connections left open:
// each request is given up after its time, no poller has more than one request out, and
// the page tells the player that the server cannot be reached.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { currentGame } from "../app/session";
import { useMemoryLog } from "../app/test-log";
import { text } from "../app/test-page";
import { login } from "./account";
import { account, ACCOUNT_TIMEOUT_MS, REQUEST_TIMEOUT_MS } from "./api";
import { openLobby, stopLobbyPolling } from "./lobby";
import { enterMatch, leaveMatch } from "./match";
import { readWaitingGame } from "./records";
import { loadMatchPage, matchRecord } from "./test-match-page";
import { useReplyStandIn } from "./test-replies";
import { watchRequests } from "./test-requests";
import { enterWaitRoom } from "./waiting";
import { setCurrentWaiting, stopWaitPolling } from "./waiting-state";

const stand = useReplyStandIn();
const realSetTimeout = globalThis.setTimeout;
const realTick = () => new Promise((resolve) => realSetTimeout(resolve, 2));
let watch: ReturnType<typeof watchRequests>;

beforeEach(() => {
  loadMatchPage();
  useMemoryLog();
  account.token = "tok";
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "performance"] });
  stand.answer = () => new Promise(() => {});
  watch = watchRequests();
});

afterEach(async () => {
  if (currentGame.mode === "net") leaveMatch();
  stopWaitPolling();
  stopLobbyPolling();
  setCurrentWaiting(null, null);
  // every request still out is given up, so that the stand-in's connections close
  vi.advanceTimersByTime(ACCOUNT_TIMEOUT_MS);
  await watch.ended("");
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const WAITING = { id: 41, variant: "short", status: "waiting", ttl_sec: 300, creator_nick: "Аня", joiner_nick: null, ready_me: false };

/** Lets `seconds` of the page's time pass in steps, with real time in each for requests to end; gives the most ever out at once. */
async function mostOut(seconds: number, part: string): Promise<number> {
  let most = watch.out(part);
  for (let step = 0; step < seconds * 4; step++) {
    vi.advanceTimersByTime(250);
    await realTick();
    most = Math.max(most, watch.out(part));
  }
  return most;
}

describe("a server that stops answering", () => {
  it.each([
    ["the match", () => enterMatch(matchRecord()), "match.php"],
    ["the waiting room", () => (setCurrentWaiting(readWaitingGame(WAITING), "creator"), enterWaitRoom()), "waiting.php?status"],
    ["the lobby", () => openLobby("short"), "waiting.php?variant"],
  ])("%s asks again after each time-out, with never more than one request out", async (_, start, part) => {
    start();
    expect(await mostOut(60, part)).toBe(1);
    expect(watch.sent(part)).toBeGreaterThanOrEqual(3);
  });

  it("a login waits longer than other requests, for the password's hashing, and is then given up", async () => {
    (document.getElementById("acc-email") as HTMLInputElement).value = "anya@example.org";
    (document.getElementById("acc-pass") as HTMLInputElement).value = "пароль-длинный";
    const hint = document.getElementById("acc-hint")!;
    hint.textContent = "";
    const loggingIn = login();
    expect(await mostOut(REQUEST_TIMEOUT_MS / 1000 + 1, "login.php")).toBe(1);
    expect([watch.out("login.php"), hint.textContent]).toEqual([1, ""]);
    await mostOut((ACCOUNT_TIMEOUT_MS - REQUEST_TIMEOUT_MS) / 1000, "login.php");
    await loggingIn;
    expect([watch.out("login.php"), hint.textContent]).toEqual([0, "нет связи с сервером"]);
  });

  it("after three time-outs the match tells «Нет связи с сервером…»", async () => {
    enterMatch(matchRecord());
    expect(text("status")).toBe("Синхронизация с сервером…");
    const timedOut = async (count: number) => {
      while (watch.sent("match.php") - watch.out("match.php") < count) {
        vi.advanceTimersByTime(250);
        await realTick();
      }
    };
    await timedOut(2);
    expect(text("status")).toBe("Синхронизация с сервером…");
    await timedOut(3);
    expect(text("status")).toBe("Нет связи с сервером…");
  });
});
