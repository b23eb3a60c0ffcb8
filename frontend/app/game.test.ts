import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flightStartCenter, layoutForCanvas, markerCenter, type CanvasPoint } from "../board/geometry";
import { initialPosition } from "../rules/position";
import type { Dice, Position, Side } from "../rules/types";
import { attachButtonHandlers } from "./buttons";
import { animateMove } from "./flight";
import { commitMove, newGame, onBoardClick, startSinglePlayer, startTurn } from "./game";
import { logWritesSettled, useLogFiles } from "./game-log";
import { SCORE_KEY, STATS_KEY } from "./score";
import { currentGame } from "./session";
import { loadPage, text, type ContextStandIn } from "./test-page";
import { formatDice } from "./status";
import { undo } from "./undo";

let canvas: HTMLCanvasElement;
let context: ContextStandIn;
let logText: string;
let rolls: Dice[];

/** Dice for the coming rolls, in order; any further draw fails the test. */
function scriptRolls(...dice: Dice[]): void {
  rolls = dice;
}

function drawsFor(dice: Dice): number[] {
  return [dice[0], dice.length === 4 ? dice[0] : dice[1]].map((die) => (die - 0.5) / 6);
}

let pendingDraws: number[] = [];
function nextDraw(): number {
  if (pendingDraws.length === 0) {
    const dice = rolls.shift();
    if (dice === undefined) throw new Error("no roll scripted");
    pendingDraws = drawsFor(dice);
  }
  return pendingDraws.shift()!;
}

function position(points: Record<number, number>, bar: [number, number] = [0, 0], off: [number, number] = [0, 0]): Position {
  const all = new Array<number>(24).fill(0);
  for (const [index, count] of Object.entries(points)) all[Number(index)] = count;
  return { points: all, bar, off };
}

/** Where a click on a point, white's bar (-1) or white's tray ("off") lands, in client pixels. */
function spot(target: number | "off"): CanvasPoint {
  const layout = layoutForCanvas(canvas);
  if (target === "off") return markerCenter(layout, -1, 0);
  if (target === -1) return flightStartCenter(layout, -1, 0);
  return markerCenter(layout, target, 0);
}

function clickAt(target: number | "off"): void {
  const { x, y } = spot(target);
  onBoardClick({ clientX: x, clientY: y });
}

/** The player's move by two clicks and its 750 ms flight. */
function play(from: number, to: number | "off"): void {
  clickAt(from);
  clickAt(to);
  vi.advanceTimersByTime(750);
}

/** A game whose side `turn` rolls next in the given position, as if its turn had just come. */
function startFrom(pos: Position, turn: Side = 0): void {
  rolls.unshift([1, 2]);
  startSinglePlayer("short");
  Object.assign(currentGame, { pos, turn, history: [], noMovePasses: 0 });
  startTurn();
}

function shown() {
  const { selected, targets, dice, state } = canvas.dataset;
  return { selected, targets, dice, state: JSON.parse(state!) as Position };
}

function logLines(): string[] {
  return logText
    .split("\n")
    .filter(Boolean)
    .map((line) => line.replace(/^\[\d\d:\d\d:\d\d\] /, ""));
}

async function settledLog(): Promise<string[]> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
  await logWritesSettled();
  return logLines();
}

const overlayVisible = () => document.getElementById("overlay")!.classList.contains("visible");

beforeEach(() => {
  context = loadPage();
  localStorage.clear();
  canvas = document.getElementById("board") as HTMLCanvasElement;
  Object.defineProperty(canvas, "clientWidth", { configurable: true, value: 570 });
  Object.defineProperty(canvas, "clientHeight", { configurable: true, value: 660 });
  vi.useFakeTimers();
  vi.spyOn(Math, "random").mockImplementation(nextDraw);
  rolls = [];
  pendingDraws = [];
  logText = "";
  useLogFiles({
    appDataDir: async () => "data",
    makeDirectory: async () => undefined,
    writeTextFile: async (_path, line) => {
      logText += line;
    },
  });
  currentGame.score = { white: 0, black: 0 };
  currentGame.stats = { short: { w: 0, l: 0 }, long: { w: 0, l: 0 }, net: { short: { w: 0, l: 0 }, long: { w: 0, l: 0 } } };
  currentGame.difficulty = "hard";
  attachButtonHandlers();
});

afterEach(() => {
  // Void whatever the test's game still had scheduled.
  currentGame.gameId += 1;
  vi.useRealTimers();
  vi.restoreAllMocks();
  useLogFiles(null);
});

describe("formatDice", () => {
  it.each<[Dice, string]>([
    [[3, 5], "3 и 5"],
    [[5, 3], "5 и 3"],
    [[6, 6, 6, 6], "6 и 6 (дубль)"],
    [[4, 4, 4], "4 и 4 (дубль)"],
    [[5], "5"],
    [[], ""],
  ])("reads %j as %j", (dice, expected) => {
    expect(formatDice(dice)).toBe(expected);
  });
});

describe("the player's turn", () => {
  it("starts with white's roll, selects by a click, flies 750 ms and shows the result", async () => {
    scriptRolls([3, 5]);
    startSinglePlayer("short");
    expect(document.getElementById("menu-layer")!.style.display).toBe("none");
    expect(text("status")).toBe("Ваш ход. Выпало: 3 и 5");
    expect(shown()).toEqual({ selected: "", targets: "", dice: "3,5", state: initialPosition("short") });

    clickAt(12);
    expect(shown()).toMatchObject({ selected: "12", targets: "9,7", dice: "3,5" });
    clickAt(9);
    // In flight: the selection is still drawn and a click does nothing.
    clickAt(7);
    vi.advanceTimersByTime(749);
    expect(shown()).toMatchObject({ selected: "12", targets: "9,7" });
    expect(shown().state.points[9]).toBe(0);
    vi.advanceTimersByTime(1);
    expect(shown()).toMatchObject({ selected: "", targets: "", dice: "5" });
    expect(shown().state.points.slice(9, 13)).toEqual([1, 0, -5, 4]);
    expect(text("status")).toBe("Ваш ход. Выпало: 5");

    clickAt(5);
    expect(text("status")).toBe("Эта шашка не может ходить");
    expect(await settledLog()).toEqual([
      "Партия: короткие сельвары. Игрок: Игрок, компьютер — чёрные (hard)",
      "белые бросают: 3 и 5",
      "белые: 13-й пункт → 10-й пункт (кубик 3)",
    ]);
  });

  it("redraws on the animation frames of a flight only, one loop for flights that overlap", () => {
    const drawings = () => context.calls.filter((call) => call === "clearRect").length;
    scriptRolls([3, 5]);
    startSinglePlayer("short");
    clickAt(12);
    clickAt(9);
    let before = drawings();
    vi.advanceTimersByTime(749);
    const perFrame = drawings() - before;
    // a frame every 16 ms of the 749
    expect(perFrame).toBeGreaterThanOrEqual(44);
    expect(perFrame).toBeLessThanOrEqual(47);
    vi.advanceTimersByTime(1);
    before = drawings();
    vi.advanceTimersByTime(5000);
    expect(drawings()).toBe(before);

    animateMove({ from: 12, to: 7, die: 5 }, () => {});
    vi.advanceTimersByTime(320);
    animateMove({ from: 12, to: 7, die: 5 }, () => {});
    before = drawings();
    vi.advanceTimersByTime(320);
    expect(drawings() - before).toBeLessThanOrEqual(20);
  });

  it.each<[string, () => CanvasPoint]>([
    ["black's half of the bar", () => flightStartCenter(layoutForCanvas(canvas), 24, 1)],
    ["black's tray", () => markerCenter(layoutForCanvas(canvas), 24, 1)],
    ["the margin", () => ({ x: 2, y: 2 })],
  ])("does nothing and draws nothing on a click on %s", (_, where) => {
    scriptRolls([3, 5]);
    startSinglePlayer("short");
    clickAt(12);
    const drawings = context.calls.length;
    const { x, y } = where();
    onBoardClick({ clientX: x, clientY: y });
    expect([context.calls.length, shown().selected, text("status")]).toEqual([drawings, "12", "Ваш ход. Выпало: 3 и 5"]);
  });

  it("takes back each move of a double, down to the full roll", () => {
    scriptRolls([4, 4]);
    startSinglePlayer("short");
    const afterRoll = currentGame.pos;
    const states: [Position, string][] = [[afterRoll, "4,4,4,4"]];
    for (let i = 0; i < 3; i++) {
      play(12, 8);
      states.push([currentGame.pos, currentGame.dice.join(",")]);
    }
    expect(shown().dice).toBe("4");

    for (const [pos, dice] of states.slice(0, 3).reverse()) {
      clickAt(12);
      expect(shown().selected).toBe("12");
      undo();
      expect(shown()).toEqual({ selected: "", targets: "", dice, state: pos });
      expect(text("status")).toBe("Ход отменён");
    }
    // Nothing before the first roll.
    const history = currentGame.history.length;
    undo();
    expect([currentGame.history.length, shown().dice]).toEqual([history, "4,4,4,4"]);
    play(12, 8);
    expect(shown().dice).toBe("4,4,4");
  });

  it("returns a long head move with its head count", () => {
    scriptRolls([3, 5]);
    startSinglePlayer("long");
    play(23, 20);
    expect(currentGame.headsUsed).toBe(1);
    clickAt(23);
    expect(text("status")).toBe("Эта шашка не может ходить");
    undo();
    expect(currentGame.headsUsed).toBe(0);
    expect(shown().state).toEqual(initialPosition("long"));
    clickAt(23);
    expect(shown()).toMatchObject({ selected: "23", targets: "20,18" });
  });

  it("wins by bearing off the last checker, counts it and offers a new game", async () => {
    scriptRolls([3, 5]);
    startFrom(position({ 2: 1, 20: -15 }, [0, 0], [14, 0]));
    play(2, "off");
    expect(currentGame.winner).toBe(0);
    expect(overlayVisible()).toBe(true);
    expect([text("overlay-title"), text("overlay-sub")]).toEqual([
      "Вы победили!",
      "Победа белые в партии «короткие сельвары»",
    ]);
    expect(document.getElementById("overlay-btn")!.style.display).toBe("");
    expect(text("score")).toBe("Счёт: вы 1 — 0 ИИ");
    expect(JSON.parse(localStorage.getItem(SCORE_KEY)!)).toEqual({ white: 1, black: 0 });
    expect(JSON.parse(localStorage.getItem(STATS_KEY)!).short).toEqual({ w: 1, l: 0 });
    expect((await settledLog()).at(-1)).toBe("Победа белые");

    // The dice left after the win take no click and no undo.
    const state = canvas.dataset.state;
    clickAt(20);
    undo();
    expect([canvas.dataset.state, shown().selected, overlayVisible()]).toEqual([state, "", true]);

    scriptRolls([6, 1]);
    document.getElementById("overlay-btn")!.click();
    expect(overlayVisible()).toBe(false);
    expect(shown()).toMatchObject({ dice: "6,1", state: initialPosition("short") });
    expect(text("score")).toBe("Счёт: вы 1 — 0 ИИ");
  });

  it("keeps a win counted when storage refuses to store it", () => {
    localStorage.setItem(SCORE_KEY, JSON.stringify({ white: 0, black: 0 }));
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("full");
    });
    scriptRolls([3, 5]);
    startFrom(position({ 2: 1, 20: -15 }, [0, 0], [14, 0]));
    play(2, "off");
    expect(currentGame.score).toEqual({ white: 1, black: 0 });
    expect(currentGame.stats.short).toEqual({ w: 1, l: 0 });
    expect(text("score")).toBe("Счёт: вы 1 — 0 ИИ");
  });
});

describe("the computer's turn", () => {
  it("plays two moves 5100 ms after its roll, ignoring clicks and undo meanwhile", () => {
    scriptRolls([3, 5], [6, 2], [1, 2]);
    startSinglePlayer("short");
    play(12, 9);
    play(12, 7);
    const rolledAt = Date.now();
    expect(text("status")).toBe("Компьютер бросает кубики…");
    expect(document.getElementById("turn-dot")!.className).toBe("dot black");
    const afterWhite = canvas.dataset.state;
    // In the pause before the computer starts it is to move but not yet busy.
    clickAt(11);
    undo();
    expect([canvas.dataset.selected, canvas.dataset.state, currentGame.turn, currentGame.dice]).toEqual(["", afterWhite, 1, [6, 2]]);

    const commits: number[] = [];
    let last = afterWhite;
    const statuses = new Set<string>();
    for (let t = 0; t < 6000; t += 10) {
      vi.advanceTimersByTime(10);
      if (canvas.dataset.state !== last) {
        last = canvas.dataset.state;
        if (currentGame.anim === null) commits.push(Date.now() - rolledAt);
      }
      if (currentGame.turn === 1) statuses.add(text("status")!);
      if (t === 3000) {
        clickAt(12);
        undo();
        expect([canvas.dataset.selected, currentGame.turn]).toEqual(["", 1]);
      }
    }
    expect(commits).toEqual([3250, 5100]);
    expect([...statuses]).toEqual(["Компьютер бросает кубики…", "Компьютер: выпало 6 и 2"]);
    expect(currentGame.aiBusy).toBe(false);
    expect([currentGame.turn, text("status"), shown().dice]).toEqual([0, "Ваш ход. Выпало: 1 и 2", "1,2"]);
    // Before the player's first move a press has nothing of this turn to take back.
    undo();
    expect(currentGame.history.length).toBe(7);
    expect(text("status")).toBe("Ваш ход. Выпало: 1 и 2");
  });

  it("ends the game when it bears off its last checker, dice left unplayed", async () => {
    scriptRolls([4, 4]);
    startFrom(position({ 16: -1, 5: 5 }, [0, 0], [10, 14]), 1);
    vi.advanceTimersByTime(900 + 1600 + 750 + 1100 + 750);
    expect(currentGame.winner).toBe(1);
    expect(currentGame.aiBusy).toBe(false);
    expect(currentGame.dice).toEqual([4, 4]);
    expect([text("overlay-title"), text("overlay-sub")]).toEqual([
      "Победил компьютер",
      "Победа чёрные в партии «короткие сельвары»",
    ]);
    expect(text("score")).toBe("Счёт: вы 0 — 1 ИИ");
    expect(JSON.parse(localStorage.getItem(STATS_KEY)!).short).toEqual({ w: 0, l: 1 });
    expect((await settledLog()).slice(-4)).toEqual([
      "чёрные бросают: 4 и 4 (дубль)",
      "чёрные: 17-й пункт → 21-й пункт (кубик 4)",
      "чёрные: 21-й пункт → выброс (кубик 4)",
      "Победа чёрные",
    ]);
    vi.advanceTimersByTime(20000);
    expect(currentGame.history.at(-1)!.turn).toBe(1);
  });
});

// White has a checker on the bar before black's closed home; black has three on
// the bar before white's: no roll lets either side move.
const LOCKED = position({ 0: 2, 1: 2, 2: 2, 3: 2, 4: 2, 5: 2, 6: 2, 18: -2, 19: -2, 20: -2, 21: -2, 22: -2, 23: -2 }, [1, 3]);

describe("passes", () => {
  it("end the game in a draw 1600 ms after the fourth in a row", async () => {
    scriptRolls([6, 5], [2, 1], [3, 3], [4, 1]);
    startFrom(LOCKED);
    expect(text("status")).toBe("У вас нет ходов — ход переходит");
    vi.advanceTimersByTime(1599);
    expect(currentGame.turn).toBe(0);
    vi.advanceTimersByTime(1);
    expect([currentGame.turn, text("status")]).toEqual([1, "У чёрные нет ходов — ход переходит"]);
    vi.advanceTimersByTime(1600 * 2);
    expect([currentGame.noMovePasses, overlayVisible()]).toEqual([4, false]);
    vi.advanceTimersByTime(1600);
    expect(overlayVisible()).toBe(true);
    expect([text("overlay-title"), text("overlay-sub")]).toEqual(["Ничья", "Никто не может сделать ход"]);
    expect(document.getElementById("overlay-btn")!.style.display).toBe("none");
    expect(currentGame.winner).toBeNull();
    expect(currentGame.score).toEqual({ white: 0, black: 0 });
    expect(localStorage.getItem(SCORE_KEY)).toBeNull();

    // A press after the draw has nothing to resume: the result stays.
    undo();
    expect(overlayVisible()).toBe(true);
    vi.advanceTimersByTime(20000);
    expect((await settledLog()).slice(-9)).toEqual([
      "белые бросают: 6 и 5",
      "У вас нет ходов — ход переходит",
      "чёрные бросают: 2 и 1",
      "У чёрные нет ходов — ход переходит",
      "белые бросают: 3 и 3 (дубль)",
      "У вас нет ходов — ход переходит",
      "чёрные бросают: 4 и 1",
      "У чёрные нет ходов — ход переходит",
      "Ничья — никто не может сделать ход",
    ]);
  });

  it("start counting again after a roll with a legal turn", () => {
    // As locked, but white may enter on 23 with a 1.
    const pos = structuredClone(LOCKED);
    pos.points[23] = 0;
    pos.points[18] = -4;
    scriptRolls([6, 5], [2, 1], [1, 2], [3, 4]);
    startFrom(pos);
    vi.advanceTimersByTime(2 * 1600);
    expect([currentGame.noMovePasses, text("status")]).toEqual([0, "Ваш ход. Выпало: 1 и 2"]);
    play(-1, 23);
    play(6, 4);
    expect([currentGame.noMovePasses, text("status")]).toEqual([1, "У чёрные нет ходов — ход переходит"]);
  });

  it("forfeit dice that no move can use at once, without a pass", () => {
    // After 7 to 1 with the 6, the blocks on 0 and 6 leave the 1 no move.
    scriptRolls([6, 1], [2, 3]);
    startFrom(position({ 7: 1, 0: -2, 6: -2, 18: -11 }, [0, 0], [14, 0]));
    expect(currentGame.dice).toEqual([6, 1]);
    play(7, 1);
    expect([currentGame.turn, currentGame.noMovePasses, text("status")]).toEqual([1, 0, "Компьютер бросает кубики…"]);
  });
});

describe("a new game", () => {
  const computerInFlight = () => {
    scriptRolls([3, 5], [6, 2]);
    startSinglePlayer("short");
    play(12, 9);
    play(12, 7);
    vi.advanceTimersByTime(900 + 1600 + 300);
  };
  const passesBefore = (passes: number) => () => {
    scriptRolls([6, 5], [2, 1], [3, 3], [4, 1]);
    startFrom(LOCKED);
    vi.advanceTimersByTime((passes - 1) * 1600 + 800);
  };
  it.each<[string, () => void]>([
    ["a computer's checker is in flight", computerInFlight],
    ["a pass is pending", passesBefore(1)],
    ["the draw is pending", passesBefore(4)],
  ])("voids every step of the old game while %s", (_, setUp) => {
    setUp();
    rolls = [[1, 2]];
    newGame();
    expect(currentGame.aiBusy).toBe(false);
    vi.advanceTimersByTime(30000);
    expect(shown()).toEqual({ selected: "", targets: "", dice: "1,2", state: initialPosition("short") });
    expect([currentGame.turn, currentGame.winner, currentGame.history.length, overlayVisible()]).toEqual([
      0,
      null,
      1,
      false,
    ]);
  });
});

describe("undo outside the player's moves", () => {
  it("refuses a press whose restored state would not let the game go on", () => {
    scriptRolls([6, 5]);
    startFrom(LOCKED);
    const status = text("status");
    const history = currentGame.history.length;
    undo();
    expect([text("status"), currentGame.history.length]).toEqual([status, history]);
    // Even with the pass pending, the computer then rolls as scheduled.
    scriptRolls([2, 1]);
    vi.advanceTimersByTime(1600);
    expect(currentGame.turn).toBe(1);
    undo();
    expect([currentGame.turn, currentGame.history.length]).toEqual([1, history + 1]);
  });
});

// commitMove is the flights' landing; a move it is given counts against the dice left.
describe("commitMove", () => {
  it("keeps the dice when no die equals the move's", () => {
    scriptRolls([3, 5]);
    startSinglePlayer("short");
    commitMove({ from: 12, to: 10, die: 2 });
    expect(currentGame.dice).toEqual([3, 5]);
  });
});
