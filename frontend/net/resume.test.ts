// Going back to a match the player has left: the main menu's offer, from the lobby
// answer's running match, and the match shown where it stands.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { showScreen } from "../app/screens";
import { loadSettings, settings } from "../app/settings";
import { currentGame } from "../app/session";
import { useMemoryLog } from "../app/test-log";
import { answerDialog, shownDialog, text } from "../app/test-page";
import { initialPosition } from "../rules/position";
import { account } from "./api";
import { matchState } from "./match-state";
import type { WaitingGame } from "./records";
import { readRunningMatch, refreshRunningMatch } from "./resume";
import { leaveMatchPage, loadMatchPage, matchRecord } from "./test-match-page";
import { replyWith, useReplyStandIn } from "./test-replies";
import { setCurrentWaiting } from "./waiting-state";

const stand = useReplyStandIn();
let canvas: HTMLCanvasElement;
const resumeButton = () => document.getElementById("menu-resume")!;
const offered = () => resumeButton().style.display !== "none";

beforeEach(() => {
  canvas = loadMatchPage();
  useMemoryLog();
  Object.assign(account, { token: "t-1", nick: "Аня", guest: true });
});

afterEach(() => {
  leaveMatchPage();
  Object.assign(account, { token: null, nick: "", guest: true });
});

// requests take real time, which a loaded machine stretches
const eventually = (check: () => void) => vi.waitFor(check, 15000);
const lobbyAnswer = (running: unknown) => replyWith({ matches: [], running_match: running });

describe("the main menu", () => {
  it("offers «Вернуться в партию» while the server names a running match, and not once it names none", async () => {
    stand.answer = lobbyAnswer({ id: 7, variant: "short" });
    showScreen("menu");
    await eventually(() => expect(offered()).toBe(true));
    expect(resumeButton().textContent).toBe("Вернуться в партию");
    expect(stand.sent()).toContain("GET waiting.php?variant=short");

    stand.answer = lobbyAnswer(null);
    showScreen("menu");
    await eventually(() => expect(offered()).toBe(false));
  });

  it("asks nothing without an account, and offers nothing", async () => {
    account.token = null;
    showScreen("menu");
    // a health check of the test before may still come in late, so only the lobby is counted
    await eventually(() => expect(stand.sent()).toContain("GET health.php"));
    expect(stand.sent().filter((line) => line.includes("waiting.php"))).toEqual([]);
    expect(offered()).toBe(false);
  });

  it("takes only the answer to its latest showing", async () => {
    let releaseFirst: () => void = () => {};
    stand.answer = ({ url }) =>
      url.includes("waiting.php") && stand.sent().filter((line) => line.includes("waiting.php")).length === 1
        ? new Promise((resolve) => (releaseFirst = () => resolve(lobbyAnswer({ id: 7, variant: "short" })())))
        : lobbyAnswer(null)();
    const firstShowing = refreshRunningMatch();
    await eventually(() => expect(stand.sent().filter((line) => line.includes("waiting.php"))).toHaveLength(1));
    await refreshRunningMatch();
    releaseFirst();
    await firstShowing;
    expect(offered()).toBe(false);
  });

  it.each([
    ["an id and a variant", { id: "m-3", variant: "long" }, { id: "m-3", variant: "long" }],
    ["no match", null, null],
    ["an unknown variant", { id: 3, variant: "giant" }, null],
    ["no id", { variant: "short" }, null],
    ["a list", [3, "short"], null],
  ])("reads a running match of %s", (_, value, expected) => {
    expect(readRunningMatch(value)).toEqual(expected);
  });
});

describe("«Вернуться в партию»", () => {
  // the opponent has played while the player was away: the record holds that turn
  const SHORT = initialPosition("short");
  const awayTurn = matchRecord({
    state_before: SHORT,
    state: { ...SHORT, points: SHORT.points.map((count, point) => (point === 0 ? count + 1 : point === 5 ? count - 1 : count)) },
    last_moves: [{ from: 5, to: 0, die: 5 }],
    dice: [2, 4],
  });

  it("shows the match where it stands on the server, without replaying the turn played meanwhile", async () => {
    stand.answer = ({ url }) => (url.startsWith("/api/match.php") ? replyWith({ match: awayTurn })() : lobbyAnswer({ id: 7, variant: "short" })());
    showScreen("menu");
    await eventually(() => expect(offered()).toBe(true));
    resumeButton().click();
    await eventually(() => expect(currentGame.mode).toBe("net"));
    expect(stand.sent()).toContain("GET match.php?id=7");
    expect(matchState.replaying).toBe(false);
    expect(JSON.parse(canvas.dataset.state!)).toEqual(awayTurn.state);
    expect(text("status")).toBe("Ваш ход (Аня): 2 и 4");
    expect(document.getElementById("menu-layer")!.style.display).toBe("none");
    expect(offered()).toBe(false);
  });

  it("tells a match it cannot fetch and stays in the menu", async () => {
    stand.answer = ({ url }) =>
      url.startsWith("/api/match.php") ? { status: 404, body: '{"error":"Партия не найдена"}' } : lobbyAnswer({ id: 7, variant: "short" })();
    showScreen("menu");
    await eventually(() => expect(offered()).toBe(true));
    resumeButton().click();
    await eventually(() => expect(shownDialog()?.text).toBe("Не удалось вернуться в партию: Партия не найдена"));
    answerDialog("Закрыть");
    expect(currentGame.mode).toBe("ai");
    expect(document.querySelector(".screen.active")!.id).toBe("screen-menu");
  });
});

describe("a nick changed in the settings", () => {
  const guestReply = (nick: string) => ({ status: 200, body: JSON.stringify({ token: `t-${nick}`, nick, guest: true }) });
  const guestLogins = () => stand.sent().filter((line) => line.startsWith("POST guest.php"));
  beforeEach(() => {
    loadSettings();
    settings.nick = "Боря";
  });

  it("makes a new guest login once the server says that no match runs, and the menu shows the new nick", async () => {
    stand.answer = ({ url }) => (url.endsWith("guest.php") ? guestReply("Боря") : lobbyAnswer(null)());
    showScreen("menu");
    await eventually(() => expect(text("menu-account")).toBe("гость: Боря"));
    expect(guestLogins()).toEqual(['POST guest.php {"nick":"Боря"}']);
    expect(account).toEqual({ token: "t-Боря", nick: "Боря", guest: true });
  });

  // A nick of its own for each row: a nick this run has asked the server for is not asked for again.
  it.each([
    ["a match runs on the server", "Вика", { id: 7, variant: "short" }, {}],
    ["the server does not say whether a match runs", "Гена", undefined, {}],
    ["a waiting game is open", "Даша", null, { waiting: true }],
    ["the account is registered", "Егор", null, { registered: true }],
  ])("keeps the account while %s", async (_, nick, running, { waiting, registered }: { waiting?: boolean; registered?: boolean }) => {
    settings.nick = nick;
    stand.answer = ({ url }) => (url.endsWith("guest.php") ? guestReply(nick) : lobbyAnswer(running)());
    if (waiting) setCurrentWaiting({ id: 4 } as WaitingGame, "creator");
    if (registered) account.guest = false;
    await refreshRunningMatch();
    expect(guestLogins()).toEqual([]);
    expect(account.token).toBe("t-1");
    setCurrentWaiting(null, null);
  });

  it("keeps the old account when the server refuses the nick, and does not ask again for it", async () => {
    stand.answer = ({ url }) =>
      url.endsWith("guest.php") ? { status: 400, body: '{"error":"Ник не подходит"}' } : lobbyAnswer(null)();
    settings.nick = "Вова";
    // writes the account row; the menu's own refresh is overtaken by the next one
    showScreen("menu");
    await refreshRunningMatch();
    await refreshRunningMatch();
    expect(guestLogins()).toEqual(['POST guest.php {"nick":"Вова"}']);
    expect(account).toEqual({ token: "t-1", nick: "Аня", guest: true });
    expect(text("menu-account")).toBe("гость: Аня");
  });
});
