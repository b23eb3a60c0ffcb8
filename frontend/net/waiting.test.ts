// The waiting room's texts and buttons, its polls, and late answers.
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { useMemoryLog, type MemoryLog } from "../app/test-log";
import { answerDialog, loadPage, shownDialog, text } from "../app/test-page";
import { account } from "./api";
import { useLogFiles } from "../app/game-log";
import { attachButtonHandlers } from "../app/buttons";
import { openRulesScreen } from "../app/rules-screen";
import { currentGame } from "../app/session";
import { stopLobbyPolling } from "./lobby";
import { leaveMatch } from "./match";
import { matchState } from "./match-state";
import { raisePollGeneration } from "./poll-generation";
import { readWaitingGame, type WaitingGame } from "./records";
import { replyWith, useReplyStandIn } from "./test-replies";
import {
  confirmReady,
  createWaiting,
  enterWaitRoom,
  pollWaitingStatus,
  renderWaiting,
} from "./waiting";
import { currentWaiting, setCurrentWaiting, stopWaitPolling, waitingRole } from "./waiting-state";

const RULES = { first_roll: "white", double_cube: false, long_double_head: 1, time_limit: 0 };
const RULES_TEXT =
  "Розыгрыш первого хода: белые; Куб удвоения: нет; Дубль в длинных (с головы): одна шашка; Лимит времени на ход: нет";

/** A waiting game as the page holds it: through the same reader as every record the server sends. */
function game(changes: Partial<Record<keyof WaitingGame, unknown>> = {}): WaitingGame {
  return readWaitingGame({
    id: 41,
    variant: "short",
    rules: RULES,
    status: "waiting",
    ttl_sec: 300,
    creator_nick: "Аня",
    joiner_nick: null,
    ready_me: false,
    ...changes,
  });
}

const startButton = () => document.getElementById("wait-start") as HTMLButtonElement;
const cancelButton = () => document.getElementById("wait-cancel") as HTMLButtonElement;
const activeScreen = () => document.querySelector(".screen.active")?.id;

function waitScreen() {
  return {
    text: text("wait-text"),
    ttl: text("wait-ttl"),
    start: [startButton().textContent, startButton().disabled],
    cancel: cancelButton().textContent,
  };
}

const stand = useReplyStandIn();
const requests = stand.sent;

beforeEach(() => {
  loadPage();
  account.token = "tok";
  setCurrentWaiting(null, null);
});
afterEach(() => {
  if (currentGame.mode === "net") leaveMatch();
  stopWaitPolling();
  stopLobbyPolling();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("renderWaiting", () => {
  it.each([
    ["a creator's waiting game", "creator", game(), "Партия создана, ожидаем соперника…", ["Начать игру", true]],
    [
      "a creator's game once joined",
      "creator",
      game({ status: "matched", joiner_nick: "Борис" }),
      `Противник найден: Борис. Правила партии: ${RULES_TEXT}`,
      ["Начать игру", false],
    ],
    [
      "a creator's game joined by a player without a nick",
      "creator",
      game({ status: "matched" }),
      `Противник найден: игрок. Правила партии: ${RULES_TEXT}`,
      ["Начать игру", false],
    ],
    [
      "a joiner's game once confirmed",
      "joiner",
      game({ status: "matched", joiner_nick: "Борис", ready_me: true }),
      `Противник найден: Аня. Правила партии: ${RULES_TEXT}`,
      ["Ожидаем подтверждения соперника…", true],
    ],
    [
      "a joiner's game whose record lacks the rules",
      "joiner",
      game({ status: "matched", rules: undefined }),
      `Противник найден: Аня. Правила партии: ${RULES_TEXT}`,
      ["Начать игру", false],
    ],
  ] as const)("shows %s", (_, role, waiting, stateText, start) => {
    setCurrentWaiting(waiting, role);
    renderWaiting();
    expect(waitScreen()).toEqual({ text: stateText, ttl: "Время ожидания: 5:00", start, cancel: "Отменить" });
  });

  it("keeps the start button's text once the match has started, and disables it", () => {
    setCurrentWaiting(game({ status: "matched" }), "creator");
    renderWaiting();
    setCurrentWaiting(game({ status: "started" }));
    renderWaiting();
    expect(waitScreen()).toMatchObject({ text: "Партия создана, переход к игре…", start: ["Начать игру", true] });
  });

  it("leaves the texts of a status it does not know", () => {
    setCurrentWaiting(game(), "creator");
    renderWaiting();
    setCurrentWaiting(game({ status: "paused", ttl_sec: 10 }));
    renderWaiting();
    expect(waitScreen()).toEqual({
      text: "Партия создана, ожидаем соперника…",
      ttl: "Время ожидания: 0:10",
      start: ["Начать игру", true],
      cancel: "Отменить",
    });
  });

  it.each([
    [0, "Время ожидания: 0:00"],
    [59, "Время ожидания: 0:59"],
    [60, "Время ожидания: 1:00"],
    [605, "Время ожидания: 10:05"],
    [-4, "Время ожидания: 0:00"],
    [90.7, "Время ожидания: 1:30"],
    [undefined, ""],
    ["12", ""],
  ])("shows a remaining time of %o as «%s»", (ttl, shown) => {
    setCurrentWaiting(game({ ttl_sec: ttl }), "creator");
    renderWaiting();
    expect(text("wait-ttl")).toBe(shown);
  });

  it("shows nicks as text", () => {
    const markup = "<img src=x onerror=alert(1)>";
    setCurrentWaiting(game({ status: "matched", creator_nick: markup }), "joiner");
    renderWaiting();
    expect(text("wait-text")).toContain(`Противник найден: ${markup}.`);
    expect(document.querySelector("#screen-wait img")).toBeNull();
  });
});

describe("creating a waiting game", () => {
  it("starts from the initial wait screen, and a failure shows its text and leads back to the lobby", async () => {
    stand.answer = ({ url }) => (url.endsWith("waiting.php") ? { status: 500, body: '{"error":"база занята"}' } : { status: 200 });
    const created = createWaiting("long");
    expect(activeScreen()).toBe("screen-wait");
    expect(waitScreen()).toEqual({ text: "Создаём партию…", ttl: "", start: ["Начать игру", true], cancel: "Отменить" });
    await created;
    expect(text("wait-text")).toBe("Не удалось создать партию: база занята");
    expect(requests()).toEqual(['POST waiting.php {"action":"create","variant":"long"}']);

    stand.answer = () => ({ status: 200, body: '{"matches":[]}' });
    cancelButton().click();
    expect(activeScreen()).toBe("screen-lobby");
    await vi.waitFor(() => expect(requests()).toContain("GET waiting.php?variant=short"));
    expect(requests().filter((request) => request.includes('"cancel"'))).toEqual([]);
  });

  it("treats a reply without a waiting game as a failure instead of waiting for nothing", async () => {
    await createWaiting("short");
    expect(text("wait-text")).toBe("Не удалось создать партию: сервер прислал неполный ответ");
    expect(currentWaiting).toBeNull();
  });

  it("enters the waiting room as the creator, polls first after 1.5 s and then every 1.5 s", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    stand.answer = ({ method }) =>
      method === "POST"
        ? { status: 200, body: JSON.stringify({ waiting: game() }) }
        : { status: 200, body: JSON.stringify({ status: "waiting", waiting: game({ ttl_sec: 298 }) }) };
    await createWaiting("short");
    expect([currentWaiting?.id, waitingRole]).toEqual([41, "creator"]);
    expect(waitScreen()).toMatchObject({ text: "Партия создана, ожидаем соперника…", ttl: "Время ожидания: 5:00" });
    vi.advanceTimersByTime(1499);
    expect(requests()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    await vi.waitFor(() => expect(text("wait-ttl")).toBe("Время ожидания: 4:58"));
    vi.advanceTimersByTime(1500);
    await vi.waitFor(() => expect(requests()).toHaveLength(3));
    expect(requests().slice(1)).toEqual(["GET waiting.php?status=1&id=41", "GET waiting.php?status=1&id=41"]);
  });
});

describe("the waiting room's buttons", () => {
  it("send one ready request per press, however often the room was entered", async () => {
    stand.answer = () => ({ status: 200, body: JSON.stringify({ waiting: game({ status: "matched", ready_me: true }) }) });
    setCurrentWaiting(game({ status: "matched" }), "joiner");
    enterWaitRoom();
    enterWaitRoom();
    enterWaitRoom();
    expect(startButton().disabled).toBe(false);
    startButton().click();
    expect(startButton().disabled).toBe(true);
    await vi.waitFor(() => expect(startButton().textContent).toBe("Ожидаем подтверждения соперника…"));
    expect(requests()).toEqual(['POST waiting.php {"action":"ready","id":41}']);
  });

  it("show a failed confirmation in the page's message and then the last known state again", async () => {
    stand.answer = () => ({ status: 409, body: '{"error":"<i>уже</i> началась"}' });
    setCurrentWaiting(game({ status: "matched" }), "creator");
    enterWaitRoom();
    const confirmed = confirmReady();
    await vi.waitFor(() => expect(shownDialog()?.text).toBe("Не удалось подтвердить готовность: <i>уже</i> началась"));
    expect(startButton().disabled).toBe(true);
    answerDialog("Закрыть");
    await confirmed;
    expect(startButton().disabled).toBe(false);
  });

  it("keep a joiner's «Начать игру» off while the ready request sent by the rules screen is on its way", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    let answerReady = () => {};
    const readyAnswered = new Promise<void>((resolve) => (answerReady = resolve));
    stand.answer = ({ method }) =>
      method === "POST"
        ? readyAnswered.then(replyWith({ waiting: game({ status: "matched", ready_me: true }) }))
        : replyWith({ status: "matched", waiting: game({ status: "matched" }) })();
    onTestFinished(() => answerReady());
    attachButtonHandlers();
    setCurrentWaiting(game({ status: "matched" }), "joiner");
    openRulesScreen("short", "net-join", "lobby");
    document.getElementById("rules-action")!.click();
    expect(waitScreen().start).toEqual(["Начать игру", true]);
    vi.advanceTimersByTime(1500);
    await vi.waitFor(() => expect(requests()).toContain("GET waiting.php?status=1&id=41"));
    await vi.waitFor(() => expect(requests()).toContain('POST waiting.php {"action":"ready","id":41}'));
    expect(waitScreen().start).toEqual(["Начать игру", true]);
    answerReady();
    await vi.waitFor(() => expect(waitScreen().start).toEqual(["Ожидаем подтверждения соперника…", true]));
  });

  it.each([
    ["creator", ['POST waiting.php {"action":"cancel","id":41}']],
    ["joiner", []],
  ] as const)("cancel: a %s's sends %o and returns to the lobby", async (role, sent) => {
    stand.answer = ({ url }) => (url.includes("variant=") ? { status: 200, body: '{"matches":[]}' } : { status: 200 });
    setCurrentWaiting(game({ status: "matched" }), role);
    enterWaitRoom();
    cancelButton().click();
    expect([currentWaiting, waitingRole, activeScreen()]).toEqual([null, null, "screen-lobby"]);
    await vi.waitFor(() => expect(requests()).toContain("GET waiting.php?variant=short"));
    await vi.waitFor(() => expect(requests().filter((request) => request.startsWith("POST"))).toEqual(sent));
  });
});

describe("status answers", () => {

  it("after a time-out stop the polls and offer the way to the main menu", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    stand.answer = replyWith({ status: "gone" });
    setCurrentWaiting(game({ status: "matched" }), "creator");
    enterWaitRoom();
    vi.advanceTimersByTime(1500);
    await vi.waitFor(() => expect(cancelButton().textContent).toBe("В меню"));
    expect(waitScreen()).toEqual({
      text: "Время ожидания соперника вышло. Попробуйте ещё раз или сыграйте в одиночном режиме",
      ttl: "",
      start: ["Начать игру", true],
      cancel: "В меню",
    });
    vi.advanceTimersByTime(6000);
    expect(requests()).toHaveLength(1);

    cancelButton().click();
    expect([activeScreen(), currentWaiting, waitingRole]).toEqual(["screen-menu", null, "creator"]);
    expect(requests()).toHaveLength(1); // no cancel: the server has dropped the game already

    // a later game starts again from the initial wait screen, with «Отменить» leading to the lobby
    stand.answer = () => ({ status: 503 });
    await createWaiting("short");
    expect(waitScreen()).toEqual({ text: "Не удалось создать партию: Ошибка 503", ttl: "", start: ["Начать игру", true], cancel: "Отменить" });
    cancelButton().click();
    expect(activeScreen()).toBe("screen-lobby");
  });

  it("after a time-out are not undone by a ready request that fails later", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    let failReady = () => {};
    const readyFailed = new Promise<void>((resolve) => (failReady = resolve));
    stand.answer = ({ method }) =>
      method === "POST"
        ? readyFailed.then(() => ({ status: 410, body: '{"error":"Время ожидания игры вышло"}' }))
        : replyWith({ status: "gone" })();
    onTestFinished(() => failReady());
    setCurrentWaiting(game({ status: "matched", joiner_nick: "Борис" }), "creator");
    enterWaitRoom();
    const ready = confirmReady();
    vi.advanceTimersByTime(1500);
    await vi.waitFor(() => expect(cancelButton().textContent).toBe("В меню"));
    const expired = waitScreen();
    failReady();
    await ready;
    expect(waitScreen()).toEqual(expired);
    expect(shownDialog()).toBeNull();
    cancelButton().click();
    expect(activeScreen()).toBe("screen-menu");
  });

  it("arriving after «Отменить» change nothing, also when another game was joined meanwhile", async () => {
    const matched = replyWith({ status: "matched", waiting: game({ status: "matched", joiner_nick: "Борис" }) });
    stand.answer = ({ url }) => (url.includes("status=1") ? matched() : { status: 200, body: '{"matches":[]}' });
    setCurrentWaiting(game(), "creator");
    enterWaitRoom();
    const generation = raisePollGeneration();
    const late = pollWaitingStatus(generation);
    cancelButton().click();
    const other = game({ id: 42, status: "matched", creator_nick: "Вера" });
    setCurrentWaiting(other, "joiner");
    await late;
    expect(currentWaiting).toBe(other);
    expect(text("wait-text")).toBe("Партия создана, ожидаем соперника…");
  });

  it("of an older generation are dropped, and an older generation sends nothing", async () => {
    stand.answer = replyWith({ status: "matched", waiting: game({ status: "matched" }) });
    setCurrentWaiting(game(), "creator");
    enterWaitRoom();
    const older = raisePollGeneration();
    const late = pollWaitingStatus(older);
    raisePollGeneration();
    await late;
    expect(currentWaiting!.status).toBe("waiting");
    await pollWaitingStatus(older);
    expect(requests().filter((request) => request.includes("status=1"))).toHaveLength(1);
  });

  it("are ignored when they fail; the next one is applied", async () => {
    setCurrentWaiting(game(), "creator");
    enterWaitRoom();
    const generation = raisePollGeneration();
    stand.answer = () => ({ status: 502 });
    await pollWaitingStatus(generation);
    expect(text("wait-text")).toBe("Партия создана, ожидаем соперника…");
    stand.answer = replyWith({ status: "matched", waiting: game({ status: "matched", joiner_nick: "Борис" }) });
    await pollWaitingStatus(generation);
    expect(text("wait-text")).toMatch(/^Противник найден: Борис\./);
  });

  it.each([
    ["403", "poll", { status: 403, body: '{"error":"Игра занята другим игроком"}' }],
    ["404", "poll", { status: 404 }],
    ["403", "ready request", { status: 403 }],
    ["410", "ready request", { status: 410, body: '{"error":"Время ожидания игры вышло"}' }],
  ])("answered %s to a %s about one's own game read it as gone", async (_, asked, refusal) => {
    stand.answer = () => refusal;
    setCurrentWaiting(game({ status: "matched" }), "joiner");
    enterWaitRoom();
    if (asked === "poll") await pollWaitingStatus(raisePollGeneration());
    else await confirmReady();
    expect(waitScreen()).toEqual({
      text: "Время ожидания соперника вышло. Попробуйте ещё раз или сыграйте в одиночном режиме",
      ttl: "",
      start: ["Начать игру", true],
      cancel: "В меню",
    });
    expect(shownDialog()).toBeNull();
    cancelButton().click();
    expect(activeScreen()).toBe("screen-menu");
  });

  it("that get no reply three times in a row tell that the server is out of reach, until the next answer", async () => {
    setCurrentWaiting(game(), "creator");
    enterWaitRoom();
    const generation = raisePollGeneration();
    stand.answer = () => ({ status: 200, cut: "before" });
    await pollWaitingStatus(generation);
    await pollWaitingStatus(generation);
    expect(text("wait-text")).toBe("Партия создана, ожидаем соперника…");
    await pollWaitingStatus(generation);
    expect(text("wait-text")).toBe("Нет связи с сервером…");
    stand.answer = replyWith({ status: "matched", waiting: game({ status: "matched", joiner_nick: "Борис" }) });
    await pollWaitingStatus(generation);
    expect(text("wait-text")).toMatch(/^Противник найден: Борис\./);
    // a refusal is an answer: the lost requests are counted anew after it
    for (const reply of [{ cut: "before" }, { cut: "before" }, {}, { cut: "before" }, { cut: "before" }] as const) {
      stand.answer = () => ({ status: "cut" in reply ? 200 : 502, ...reply });
      await pollWaitingStatus(generation);
    }
    expect(text("wait-text")).toMatch(/^Противник найден: Борис\./);
  });

  it("ask about the waiting game's id, escaped for the query", async () => {
    setCurrentWaiting(game({ id: "a&b=c d" }), "creator");
    await pollWaitingStatus(raisePollGeneration());
    expect(requests()).toEqual(["GET waiting.php?status=1&id=a%26b%3Dc%20d"]);
  });
});

describe("handing a started match over", () => {
  const match = (me: 0 | 1) => ({
    id: 77,
    variant: "short",
    status: "playing",
    state: { points: new Array(24).fill(0), bar: [0, 0], off: [0, 0] },
    state_before: null,
    last_moves: [],
    dice: [3, 1],
    turn: 0,
    me,
    heads: [0, 0],
    white_nick: "Аня",
    black_nick: "Борис",
    winner: null,
  });
  let log: MemoryLog;
  beforeEach(() => {
    log = useMemoryLog();
  });
  afterEach(() => useLogFiles(null));

  const entered = () => [currentGame.mode, document.getElementById("menu-layer")!.style.display, matchState.currentMatch?.id];

  it.each([
    [0, "Борис"],
    [1, "Аня"],
  ] as const)("a status answer «started» enters the match once and logs the opponent (side %i sees %s)", async (me, nick) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    stand.answer = ({ url }) => (url.includes("status=1") ? replyWith({ status: "started", match: match(me) })() : { status: 200, body: "{}" });
    setCurrentWaiting(game({ status: "matched", ready_me: true }), "creator");
    enterWaitRoom();
    vi.advanceTimersByTime(1500);
    vi.advanceTimersByTime(1500);
    await vi.waitFor(() => expect(entered()).toEqual(["net", "none", 77]));
    expect([currentWaiting, waitingRole]).toEqual([null, null]);
    const found = (await log.lines()).filter((line) => line.includes("соперник найден"));
    // the second tick's answer, if it was sent, found the polls stopped and entered nothing
    expect(found).toEqual([`Сеть: соперник найден (${nick}), партия №77`]);
  });

  it("a ready reply with the match enters it, also after «Отменить»", async () => {
    stand.answer = ({ url }) => (url.endsWith("waiting.php") ? replyWith({ match: match(1) })() : { status: 200, body: '{"matches":[]}' });
    setCurrentWaiting(game({ status: "matched" }), "joiner");
    enterWaitRoom();
    const ready = confirmReady();
    cancelButton().click();
    await ready;
    expect(entered()).toEqual(["net", "none", 77]);
  });

  it("a ready reply without the match that comes after «Отменить» brings no waiting game back", async () => {
    stand.answer = ({ url }) =>
      url.endsWith("waiting.php") ? replyWith({ waiting: game({ status: "matched", ready_me: true }) })() : { status: 200, body: '{"matches":[]}' };
    setCurrentWaiting(game({ status: "matched" }), "creator");
    enterWaitRoom();
    const ready = confirmReady();
    cancelButton().click();
    await ready;
    expect([currentWaiting, activeScreen()]).toEqual([null, "screen-lobby"]);
  });

  it("a ready reply with the match that a status answer has entered already enters it no second time", async () => {
    let releaseReady = () => {};
    const readyHeld = new Promise<void>((resolve) => (releaseReady = resolve));
    stand.answer = async ({ method }) => {
      if (method === "GET") return replyWith({ status: "started", match: match(1) })();
      await readyHeld;
      return replyWith({ match: match(1) })();
    };
    setCurrentWaiting(game({ status: "matched" }), "joiner");
    enterWaitRoom();
    const ready = confirmReady();
    try {
      await vi.waitFor(() => expect(requests()).toContain('POST waiting.php {"action":"ready","id":41}'));
      await pollWaitingStatus(raisePollGeneration());
      expect(currentGame.mode).toBe("net");
    } finally {
      releaseReady();
    }
    const enteredUnder = matchState.generation;
    await ready;
    // entering again would start the match's polls and its log file anew
    expect(matchState.generation).toBe(enteredUnder);
  });

  it("a «started» answer without the match is shown like any other", async () => {
    stand.answer = replyWith({ status: "started", waiting: game({ status: "started" }) });
    setCurrentWaiting(game({ status: "matched", ready_me: true }), "creator");
    enterWaitRoom();
    await pollWaitingStatus(raisePollGeneration());
    expect([currentGame.mode, text("wait-text")]).toEqual(["ai", "Партия создана, переход к игре…"]);
  });
});

describe("records the waiting room cannot read", () => {
  const unusableMatch = { id: 77, variant: "short", status: "playing", last_moves: [], turn: 0, me: 0, heads: [0, 0] };

  it("a ready reply whose match has no dice enters nothing and is told as a failed confirmation", async () => {
    stand.answer = replyWith({ match: unusableMatch });
    setCurrentWaiting(game({ status: "matched" }), "creator");
    enterWaitRoom();
    const confirmed = confirmReady();
    await vi.waitFor(() => expect(shownDialog()?.text).toBe("Не удалось подтвердить готовность: сервер прислал неполные данные партии"));
    answerDialog("Закрыть");
    await confirmed;
    expect(currentGame.mode).toBe("ai");
    expect(startButton().disabled).toBe(false);
  });

  it.each([
    ["a «started» answer whose match has no dice", { status: "started", match: unusableMatch }],
    ["a waiting game without a status", { status: "matched", waiting: { ...game({ status: "matched" }), status: undefined } }],
    ["a waiting game whose rules are not rules", { status: "matched", waiting: { ...game({ status: "matched" }), rules: "standard" } }],
  ])("a poll with %s changes nothing, and the next answer is applied", async (_, reply) => {
    setCurrentWaiting(game(), "creator");
    enterWaitRoom();
    const generation = raisePollGeneration();
    stand.answer = replyWith(reply);
    await pollWaitingStatus(generation);
    expect([currentGame.mode, currentWaiting!.status, text("wait-text")]).toEqual(["ai", "waiting", "Партия создана, ожидаем соперника…"]);
    stand.answer = replyWith({ status: "matched", waiting: game({ status: "matched", joiner_nick: "Борис" }) });
    await pollWaitingStatus(generation);
    expect(text("wait-text")).toMatch(/^Противник найден: Борис\./);
  });

  it("a create reply whose waiting game has no id is a failed creation", async () => {
    stand.answer = replyWith({ waiting: { ...game(), id: null } });
    await createWaiting("short");
    expect([text("wait-text"), currentWaiting]).toEqual(["Не удалось создать партию: сервер прислал неполный ответ", null]);
  });
});
