import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resizeCanvas, attachResizeHandler } from "../app/board-canvas";
import { redrawBoardInMode } from "../app/board-mode";
import { startSinglePlayer } from "../app/game";
import { STATS_KEY } from "../app/score";
import { currentGame } from "../app/session";
import { logLine, logWritesSettled, useLogFiles, type LogFiles } from "../app/game-log";
import { useMemoryLog, type MemoryLog } from "../app/test-log";
import { answerDialog, shownDialog, text } from "../app/test-page";
import { flightStartCenter, layoutForCanvas, markerCenter } from "../board/geometry";
import { applyMoves, initialPosition } from "../rules/position";
import type { Move, Position, Side } from "../rules/types";
import { useServerBaseUrl } from "./api";
import { applyMatchUpdate, enterMatch, leaveMatch, movesKey, turnKey } from "./match";
import { readMatchRecord, UNUSABLE_MATCH, type MatchRecord } from "./records";
import { matchState } from "./match-state";
import { resign } from "./net-turn";
import { leaveMatchPage, loadMatchPage, matchRecord } from "./test-match-page";

const SHORT = initialPosition("short");
const LONG = initialPosition("long");
const BLACK_TURN: Move[] = [
  { from: 0, to: 3, die: 3 },
  { from: 11, to: 16, die: 5 },
];

let canvas: HTMLCanvasElement;
let log: MemoryLog;

const record = matchRecord;

/** The opponent's turn just played: black's two moves from the start, white to move. */
function afterBlackTurn(fields: Partial<MatchRecord> = {}): MatchRecord {
  return record({ state_before: SHORT, last_moves: BLACK_TURN, state: applyMoves(SHORT, 1, BLACK_TURN), ...fields });
}

function shown() {
  const { selected, targets, dice, state } = canvas.dataset;
  return { selected, targets, dice, state: state === undefined ? undefined : (JSON.parse(state) as Position) };
}

const status = () => text("status");
const overlayVisible = () => document.getElementById("overlay")!.classList.contains("visible");

function clickAt(target: number | "bar" | "off", side: Side = 0): void {
  const layout = layoutForCanvas(canvas);
  const { x, y } =
    target === "bar"
      ? flightStartCenter(layout, side === 0 ? -1 : 24, side)
      : target === "off"
        ? markerCenter(layout, side === 0 ? -1 : 24, side)
        : markerCenter(layout, target, side);
  canvas.dispatchEvent(new MouseEvent("click", { clientX: x, clientY: y, bubbles: true }));
}

/** Enters the match and merges its first record. */
function following(first: MatchRecord): void {
  enterMatch(first);
  applyMatchUpdate(first);
}

beforeEach(() => {
  canvas = loadMatchPage();
  vi.useFakeTimers();
  // no server: polls and submissions fail at once
  useServerBaseUrl("");
  log = useMemoryLog();
  currentGame.score = { white: 2, black: 1 };
});

afterEach(leaveMatchPage);

describe("movesKey", () => {
  it.each<[Move[], string]>([
    [[], "[]"],
    [BLACK_TURN, '["0:3:3","11:16:5"]'],
    [[...BLACK_TURN].reverse(), '["11:16:5","0:3:3"]'],
    [[{ from: -1, to: 19, die: 5 }, { from: 1, to: 24, die: 2 }], '["-1:19:5","1:24:2"]'],
  ])("keys %j as %s", (moves, key) => {
    expect(movesKey(moves)).toBe(key);
  });
});

describe("a match record", () => {
  const good = { ...afterBlackTurn(), heads: [1, 0] };
  it.each<[string, unknown]>([
    ["no record at all", undefined],
    ["no last moves", { ...good, last_moves: undefined }],
    ["no dice", { ...good, dice: undefined }],
    ["no heads for the local side", { ...good, heads: undefined }],
    ["a position of another shape", { ...good, state: { points: [1, 2], bar: [0, 0], off: [0, 0] } }],
    ["a move beyond the board", { ...good, last_moves: [{ from: 30, to: 3, die: 3 }] }],
    ["a point of 1.5 checkers", { ...good, state: { ...SHORT, points: [1.5, ...SHORT.points.slice(1)] } }],
    ["a die of 2.5", { ...good, dice: [2.5, 4] }],
    ["a head count of 0.5", { ...good, heads: [0.5, 0] }],
    ["a last move with die 0", { ...good, last_moves: [{ from: 0, to: 0, die: 0 }] }],
    ["a last move with die 7", { ...good, last_moves: [{ from: 0, to: 7, die: 7 }] }],
    ["a side that is no side", { ...good, turn: 2 }],
    ["an unknown status", { ...good, status: "paused" }],
  ])("with %s is unusable", (_, value) => {
    expect(() => readMatchRecord(value)).toThrow(UNUSABLE_MATCH);
  });

  it("is read without the fields it may lack: state, heads of a record without a local side", () => {
    const read = readMatchRecord({ ...good, state: undefined, me: null, heads: undefined, black_nick: null, extra: 1 });
    expect(read.state).toBeUndefined();
    expect(read.heads).toEqual([0, 0]);
    expect(read.black_nick).toBeNull();
    expect(readMatchRecord(good)).toEqual(good);
  });
});

describe("entering a match", () => {
  it("hides the menu and the undo button, empties the score, says it synchronises and logs the header", async () => {
    enterMatch(record({ id: 42, variant: "long", me: 1 }));
    expect(document.getElementById("menu-layer")!.style.display).toBe("none");
    expect(document.getElementById("undo")!.style.display).toBe("none");
    expect(document.getElementById("resign-btn")!.style.display).toBe("");
    expect(text("score")).toBe("");
    expect(status()).toBe("Синхронизация с сервером…");
    expect(shown().state).toBeUndefined();
    expect(await log.lines()).toEqual(["Сеть: партия №42, длинные, вы — чёрные"]);
  });

  it("writes on in the match's own file when it is resumed, after a restart too, with one header", async () => {
    const files = new Map<string, string>();
    const store: LogFiles = {
      appDataDir: async () => "data",
      makeDirectory: async () => undefined,
      async writeTextFile(path, text, options) {
        if (options?.createNew && files.has(path)) throw new Error("exists");
        files.set(path, (options?.append ? (files.get(path) ?? "") : "") + text);
      },
    };
    const contents = async (count: number) => {
      await vi.waitFor(async () => {
        await logWritesSettled();
        expect([...files.values()].filter((text) => text !== "")).toHaveLength(count);
      });
      return [...files.values()].map((text) => text.replace(/\[\d\d:\d\d:\d\d\] /g, "").split("\n").filter(Boolean));
    };
    useLogFiles(store);
    enterMatch(record({ id: 42 }));
    expect(await contents(1)).toEqual([["Сеть: партия №42, короткие, вы — белые"]]);
    leaveMatch();
    startSinglePlayer("short");
    logLine("одиночная игра");
    await contents(2);
    // a restart: the log starts afresh, local storage stays
    useLogFiles(store);
    enterMatch(record({ id: 42 }), true);
    logLine("после возврата");
    enterMatch(record({ id: 43 }));
    const [match42, single, match43] = await contents(3);
    expect(match42).toEqual(["Сеть: партия №42, короткие, вы — белые", "после возврата"]);
    expect(single.filter((line) => line.startsWith("Сеть"))).toEqual([]);
    expect(match43).toEqual(["Сеть: партия №43, короткие, вы — белые"]);
  });

  it("stops a single-player move left in flight behind the menu", () => {
    vi.spyOn(Math, "random").mockReturnValue((3 - 0.5) / 6);
    startSinglePlayer("short");
    clickAt(12);
    clickAt(9);
    expect(currentGame.anim).not.toBeNull();
    enterMatch(record());
    vi.advanceTimersByTime(2000);
    expect(currentGame.pos).toEqual(SHORT);
    expect(status()).toBe("Синхронизация с сервером…");
  });
});

describe("merging a record", () => {
  it("ignores a record without a position", () => {
    enterMatch(record());
    const before = matchState.currentMatch;
    applyMatchUpdate(record({ state: undefined, dice: [6, 6, 6, 6] }));
    expect(matchState.currentMatch).toBe(before);
    expect(shown().state).toBeUndefined();
  });

  it("replays the opponent's turn move by move, 750 ms apart, then shows the server's position and dice", () => {
    const served = { ...SHORT, points: SHORT.points.map((count, point) => (point === 5 ? 4 : point === 4 ? 1 : count)) };
    enterMatch(afterBlackTurn());
    applyMatchUpdate(afterBlackTurn({ state: served }));
    expect(matchState.replaying).toBe(true);
    expect(currentGame.anim).toMatchObject({ from: 0, to: 3, player: 1 });
    expect(shown().state).toEqual(SHORT);
    // the local turn begins only once the opponent's moves have all been shown
    expect(status()).toBe("Ход соперника (Боря)…");

    vi.advanceTimersByTime(750);
    expect(currentGame.anim).toMatchObject({ from: 11, to: 16, player: 1 });
    expect(shown().state).toEqual(applyMoves(SHORT, 1, BLACK_TURN.slice(0, 1)));
    expect(onClickIgnored(5)).toBe(true);

    vi.advanceTimersByTime(750);
    expect(matchState.replaying).toBe(false);
    expect(currentGame.anim).toBeNull();
    // the server's position, not the one the moves gave
    expect(shown().state).toEqual(served);
    expect(shown().dice).toBe("3,5");
    expect(status()).toBe("Ваш ход (Аня): 3 и 5");
  });

  it("takes an empty last turn once, at once, dropping the selection", () => {
    following(record());
    clickAt(12);
    expect(shown().selected).toBe("12");
    applyMatchUpdate(record({ state_before: SHORT, dice: [6, 1] }));
    expect(matchState.replaying).toBe(false);
    expect(shown()).toMatchObject({ selected: "", dice: "6,1" });
    // the same empty turn again is no news: the selection stays
    clickAt(12);
    applyMatchUpdate(record({ state_before: SHORT, dice: [6, 1] }));
    expect(shown().selected).toBe("12");
  });

  it("replays a newer turn that came during a replay only at the first answer after it", () => {
    const other: Move[] = [{ from: 0, to: 6, die: 6 }];
    const newer = record({ state_before: SHORT, last_moves: other, state: applyMoves(SHORT, 1, other), dice: [2, 1] });
    following(afterBlackTurn());
    applyMatchUpdate(newer);
    expect(matchState.currentMatch).toBe(newer);
    expect(currentGame.anim).toMatchObject({ from: 0, to: 3 });
    vi.advanceTimersByTime(1500);
    expect(matchState.replaying).toBe(false);
    expect(shown().state).toEqual(applyMoves(SHORT, 1, BLACK_TURN));

    applyMatchUpdate(newer);
    expect(matchState.replaying).toBe(true);
    expect(currentGame.anim).toMatchObject({ from: 0, to: 6 });
  });

  it("replays an opponent's turn of the same moves as the turn replayed before it, played from another position", () => {
    following(afterBlackTurn());
    vi.advanceTimersByTime(1500);
    expect(matchState.replaying).toBe(false);
    // white has moved meanwhile; black plays the same two moves again
    const before = applyMoves(applyMoves(SHORT, 1, BLACK_TURN), 0, [{ from: 12, to: 7, die: 5 }]);
    applyMatchUpdate(record({ state_before: before, last_moves: BLACK_TURN, state: applyMoves(before, 1, BLACK_TURN) }));
    expect(matchState.replaying).toBe(true);
    expect(currentGame.anim).toMatchObject({ from: 0, to: 3, player: 1 });
    expect(shown().state).toEqual(before);
  });

  it("never replays a finished match: its last position is shown at once", () => {
    following(afterBlackTurn({ status: "finished", winner: 1, turn: null }));
    expect(matchState.replaying).toBe(false);
    expect(shown().state).toEqual(applyMoves(SHORT, 1, BLACK_TURN));
  });

  it("keeps the selection while the local turn's position stays, and takes dice and heads from every answer", () => {
    following(record({ variant: "long", state: LONG, dice: [3, 5] }));
    clickAt(23);
    expect(shown().selected).toBe("23");
    applyMatchUpdate(record({ variant: "long", state: LONG, dice: [3, 5], heads: [1, 0] }));
    expect(shown().selected).toBe("23");
    expect(matchState.matchHeadsUsed).toBe(1);

    const moved = applyMoves(LONG, 0, [{ from: 23, to: 20, die: 3 }]);
    applyMatchUpdate(record({ variant: "long", state: moved, dice: [5], heads: [1, 0] }));
    expect(shown()).toMatchObject({ selected: "", targets: "", dice: "5", state: moved });
  });

  it("keeps the local moves against answers until the server's record shows the turn passed", () => {
    following(record());
    clickAt(12);
    clickAt(7);
    vi.advanceTimersByTime(750);
    const local = applyMoves(SHORT, 0, [{ from: 12, to: 7, die: 5 }]);
    expect(shown()).toMatchObject({ state: local, dice: "3" });
    applyMatchUpdate(record());
    expect(shown()).toMatchObject({ state: local, dice: "3" });

    const served = applyMoves(SHORT, 0, [{ from: 12, to: 7, die: 5 }, { from: 12, to: 9, die: 3 }]);
    applyMatchUpdate(record({ state: served, turn: 1, dice: [4, 2] }));
    expect(matchState.pendingMoves).toEqual([]);
    expect(shown()).toMatchObject({ state: served, dice: "4,2" });
    expect(status()).toBe("Ход соперника (Боря)…");
  });
});

function onClickIgnored(point: number): boolean {
  const before = JSON.stringify(shown());
  clickAt(point);
  return JSON.stringify(shown()) === before;
}

describe("the local turn", () => {
  it("plays each move after its 750 ms flight and sends the turn once no die is left", async () => {
    following(record());
    clickAt(12);
    expect(shown().targets?.split(",")).toEqual(expect.arrayContaining(["7", "9"]));
    clickAt(7);
    expect(currentGame.anim).toMatchObject({ from: 12, to: 7, player: 0 });
    // during the flight a click plays nothing, so no die is played twice
    clickAt(12);
    expect(shown().selected).toBe("12");
    vi.advanceTimersByTime(750);
    expect(currentGame.anim).toBeNull();
    expect(shown()).toMatchObject({ selected: "", dice: "3" });
    expect(status()).toBe("Ваш ход (Аня): 3");

    clickAt(12);
    clickAt(9);
    vi.advanceTimersByTime(750);
    expect(matchState.lastSubmittedTurnKey).toBe(turnKey(initialPosition("short"), [
      { from: 12, to: 7, die: 5 },
      { from: 12, to: 9, die: 3 },
    ]));
    // no server here: the turn is refused and nothing of it is kept
    await vi.waitFor(() => expect(status()).toBe("Ошибка хода: Адрес сервера не задан"));
    expect(matchState.pendingMoves).toEqual([]);
    expect(matchState.submitting).toBe(false);
  });

  it("counts a head move in long, so that a second one is refused", () => {
    following(record({ variant: "long", state: LONG, dice: [3, 5] }));
    clickAt(23);
    clickAt(20);
    vi.advanceTimersByTime(750);
    expect(matchState.matchHeadsUsed).toBe(1);
    clickAt(23);
    expect(status()).toBe("Эта шашка не может ходить");
    expect(shown().selected).toBe("");
  });

  it.each<[string, Partial<MatchRecord>, () => void]>([
    ["the opponent's half of the bar", {}, () => clickAt("bar", 1)],
    ["the opponent's tray", {}, () => clickAt("off", 1)],
    ["a checker on the opponent's turn", { turn: 1 }, () => clickAt("bar")],
    ["a checker of a match without a local side", { me: null }, () => clickAt("bar")],
    ["a checker of a finished match", { status: "finished", winner: 1 }, () => clickAt("bar")],
  ])("ignores a click on %s and draws nothing", (_, fields, click) => {
    following(record({ state: { ...SHORT, bar: [1, 1] }, ...fields }));
    canvas.dataset.state = "";
    click();
    expect(matchState.matchSelected).toBeNull();
    expect(canvas.dataset.state).toBe("");
  });

  it("never reaches the single-player game's click handler", () => {
    currentGame.selected = null;
    following(record());
    clickAt(12);
    expect(currentGame.selected).toBeNull();
    expect(matchState.matchSelected).toBe(12);
  });
});

describe("the status line", () => {
  // The machine's clock runs 15 s ahead of the server's: only the server's times count.
  const silentFor = (seconds: number) => {
    const serverNow = new Date(Date.UTC(2026, 11, 21, 12, 0, seconds));
    vi.setSystemTime(serverNow.getTime() + 15_000);
    const serverTime = `${serverNow.toISOString().slice(0, 10)} ${serverNow.toISOString().slice(11, 19)}+00:00`;
    return record({ last_active: [serverTime, "2026-12-21 12:00:00+00:00"], server_time: serverTime });
  };

  it.each<[number, number | null]>([
    [-30, null],
    [0, null],
    [10, null],
    [11, 5],
    [59, 5],
    [60, 4],
    [119, 4],
    [120, 3],
    [179, 3],
    [180, 2],
    [239, 2],
    [240, 1],
    [299, 1],
    [300, 0],
    [359, 0],
    [360, 0],
    [3600, 0],
  ])("after %i s of the opponent's silence by the server's clock shows %s minutes", (seconds, minutes) => {
    following(silentFor(seconds));
    expect(status()).toBe(
      minutes === null ? "Ваш ход (Аня): 3 и 5" : `Соперник (Боря) перестал отвечать — авто-поражение через ${minutes} мин`,
    );
  });

  it.each<[string, Partial<MatchRecord>, string]>([
    [
      "its own time",
      { server_time: "2026-12-21 12:00:30+00:00", last_active: [null, "2026-12-21 14:00:00+02:00"] },
      "Соперник (Боря) перестал отвечать — авто-поражение через 5 мин",
    ],
    [
      "the local player's activity, from a server that sends no time of its own",
      { last_active: ["2026-12-21 12:00:30", "2026-12-21 12:00:00"] },
      "Соперник (Боря) перестал отвечать — авто-поражение через 5 мин",
    ],
    [
      "the local player's activity, 9 s after the opponent's",
      { last_active: ["2026-12-21 12:00:09", "2026-12-21 12:00:00"] },
      "Ваш ход (Аня): 3 и 5",
    ],
    ["no time at all", { last_active: [null, "2026-12-21 12:00:00"] }, "Ваш ход (Аня): 3 и 5"],
    [
      "an opponent's entry it cannot read",
      { server_time: "2026-12-21 12:00:30+00:00", last_active: [null, "вчера"] },
      "Ваш ход (Аня): 3 и 5",
    ],
  ])("measures the silence against the server's clock: %s", (_, fields, shown) => {
    // the machine's clock an hour away from the server's changes nothing
    vi.setSystemTime(Date.parse("2026-12-21T13:00:00Z"));
    following(record(fields));
    expect(status()).toBe(shown);
  });

  it("without the opponent's activity tells whose turn it is", () => {
    following(record({ last_active: null, turn: 1 }));
    expect(status()).toBe("Ход соперника (Боря)…");
  });

  it("tells a roll without a move and a match still waiting", () => {
    following(record({ state: { ...SHORT, bar: [1, 0] }, dice: [6, 6, 6, 6] }));
    expect(status()).toBe("У вас нет ходов — соперник ходит");
    applyMatchUpdate(record({ status: "waiting", turn: null }));
    expect(status()).toBe("Ожидание соперника…");
  });

  it("puts nicks in as plain text", () => {
    following(record({ me: 1, turn: 0, white_nick: "<b>Аня</b>", heads: [0, 0] }));
    expect(status()).toBe("Ход соперника (<b>Аня</b>)…");
    expect(document.getElementById("status")!.children).toHaveLength(0);
  });
});

describe("the result", () => {
  const finished = (fields: Partial<MatchRecord>) => record({ status: "finished", turn: null, ...fields });
  const stored = () => JSON.parse(localStorage.getItem(STATS_KEY) ?? "null");

  it.each<[string, Partial<MatchRecord>, string, string, string, [number, number]]>([
    ["a win", { winner: 0, result: "borne_off" }, "Вы победили!", "Вы победили!", "Вы первым вывели все шашки", [1, 0]],
    ["a loss", { winner: 1, result: "borne_off" }, "Победил: Боря", "Победил соперник", "Соперник первым вывел все шашки", [0, 1]],
    ["a win of black", { winner: 1, me: 1, result: "resigned" }, "Вы победили!", "Вы победили!", "Соперник сдался", [1, 0]],
    ["a resignation", { winner: 1, result: "resigned" }, "Победил: Боря", "Победил соперник", "Вы сдались", [0, 1]],
    ["a silent opponent", { winner: 0, result: "silence" }, "Вы победили!", "Вы победили!", "Соперник не отвечал", [1, 0]],
    ["an own silence", { winner: 0, me: 1, result: "silence" }, "Победил: Аня", "Победил соперник", "Вы слишком долго не отвечали", [0, 1]],
    ["an end the server does not name", { winner: 0, result: "toString" }, "Вы победили!", "Вы победили!", "Сетевая партия «короткие сельвары»", [1, 0]],
    ["a draw", { result: "draw" }, "Ничья", "Ничья", "Партия завершилась вничью", [0, 0]],
    ["an end without a winner", {}, "Партия завершена", "Партия завершена", "Сетевая партия «короткие сельвары»", [0, 0]],
  ])("of %s is counted and shown once, however often it comes", (_, fields, line, title, subtitle, [w, l]) => {
    following(finished(fields));
    applyMatchUpdate(finished(fields));
    applyMatchUpdate(finished(fields));
    expect(status()).toBe(line);
    expect(text("overlay-title")).toBe(title);
    expect(text("overlay-sub")).toBe(subtitle);
    expect(overlayVisible()).toBe(true);
    expect(document.getElementById("overlay-btn")!.style.display).toBe("none");
    expect(currentGame.stats.net.short).toEqual({ w, l });
    expect(stored().net.short).toEqual({ w, l });
    expect(currentGame.score).toEqual({ white: 2, black: 1 });
  });

  it("leaves the resign button doing nothing on a finished match", async () => {
    following(finished({ winner: 0 }));
    await resign();
    document.getElementById("resign-btn")!.click();
    await Promise.resolve();
    expect(shownDialog()).toBeNull();
  });
});

/** Lets the page's promise steps run, without moving its timers. */
async function turnsOfMicrotasks(): Promise<void> {
  for (let turn = 0; turn < 10; turn++) await Promise.resolve();
}

describe("leaving a match", () => {
  it("by the menu button asks first; staying keeps the match, leaving shows the single-player score and the menu; a running replay ends", async () => {
    following(afterBlackTurn());
    expect(matchState.replaying).toBe(true);
    document.getElementById("menu-btn")!.click();
    await turnsOfMicrotasks();
    expect(shownDialog()?.title).toBe("Выйти в меню?");
    expect(shownDialog()!.text).toContain("«Вернуться в партию»");
    expect(shownDialog()!.buttons).toEqual(["В меню", "Остаться"]);
    answerDialog("Остаться");
    await turnsOfMicrotasks();
    expect(shownDialog()).toBeNull();
    expect([currentGame.mode, document.getElementById("menu-layer")!.style.display]).toEqual(["net", "none"]);

    document.getElementById("menu-btn")!.click();
    await turnsOfMicrotasks();
    expect(matchState.replaying).toBe(true);
    answerDialog("В меню");
    await turnsOfMicrotasks();
    expect(currentGame.mode).toBe("ai");
    expect(matchState.replaying).toBe(false);
    const drawn = canvas.dataset.state;
    expect(text("score")).toBe("Счёт: вы 2 — 1 ИИ");
    expect(document.getElementById("resign-btn")!.style.display).toBe("none");
    expect(document.getElementById("undo")!.style.display).toBe("");
    expect(document.getElementById("menu-layer")!.style.display).toBe("block");
    vi.advanceTimersByTime(3000);
    expect(matchState.replaying).toBe(false);
    expect(matchState.matchPosition).toBeNull();
    expect(canvas.dataset.state).toBe(drawn);
  });

  it("by the overlay's menu button hides the result", () => {
    following(record({ status: "finished", turn: null, winner: 0 }));
    document.getElementById("overlay-menu-btn")!.click();
    expect(currentGame.mode).toBe("ai");
    expect(overlayVisible()).toBe(false);
  });

  it("drops a move in flight, even when another match is entered before it lands", () => {
    following(record());
    clickAt(12);
    clickAt(7);
    leaveMatch();
    following(record({ id: 8, dice: [6, 5] }));
    vi.advanceTimersByTime(750);
    expect(matchState.pendingMoves).toEqual([]);
    expect(shown()).toMatchObject({ state: SHORT, dice: "6,5" });
  });
});

describe("a window resize", () => {
  it("redraws the match in network mode and the single-player board otherwise", () => {
    attachResizeHandler(redrawBoardInMode);
    const moved = applyMoves(SHORT, 1, BLACK_TURN);
    following(record({ state: moved }));
    canvas.dataset.state = "";
    resizeCanvas();
    expect(shown().state).toEqual(moved);
    leaveMatch();
    resizeCanvas();
    expect(shown().state).toEqual(currentGame.pos);
    attachResizeHandler();
  });
});
