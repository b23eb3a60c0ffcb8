import { describe, expect, it } from "vitest";
import {
  applyMove,
  applyMoves,
  clickBar,
  clickOff,
  clickPoint,
  distinctTurns,
  initialPosition,
  legalTurns,
  longMovesForDie,
  pipCount,
  positionKey,
  rollDice,
  shortMovesForDie,
  sideName,
  type Dice,
  type MoveSequence,
  type Position,
  type SelectionContext,
  type Side,
  type Variant,
} from "./index";

/** A position from point counts; sides' bar and off default to none. */
function position(points: Record<number, number>, bar: [number, number] = [0, 0], off: [number, number] = [0, 0]): Position {
  const all = new Array<number>(24).fill(0);
  for (const [index, count] of Object.entries(points)) all[Number(index)] = count;
  return { points: all, bar, off };
}

/** Turns written as [from, to, die] triples. */
function turns(...list: [number, number, number][][]): MoveSequence[] {
  return list.map((turn) => turn.map(([from, to, die]) => ({ from, to, die })));
}

function scripted(draws: number[]): () => number {
  return () => {
    const next = draws.shift();
    if (next === undefined) throw new Error("no draw left");
    return next;
  };
}

const SHORT_START = initialPosition("short");
const BAR_POSITION = position({ 23: 1, 12: 5, 7: 3, 5: 5, 18: -2, 16: -3, 11: -5, 0: -5 }, [1, 0]);
const BEAR_OFF_POSITION = position({ 4: 1, 1: 1, 20: -15 }, [0, 0], [13, 0]);
const LONG_HEAD_POSITION = position({ 23: 14, 17: 1, 11: -15 });

describe("positions", () => {
  it.each<[Variant, string, number]>([
    ["short", "-2,0,0,0,0,5,0,3,0,0,0,-5,5,0,0,0,-3,0,-5,0,0,0,0,2|0,0|0,0", 167],
    ["long", "0,0,0,0,0,0,0,0,0,0,0,-15,0,0,0,0,0,0,0,0,0,0,0,15|0,0|0,0", 360],
  ])("the %s start has its key and pip counts", (variant, key, pips) => {
    const start = initialPosition(variant);
    expect(positionKey(start)).toBe(key);
    expect([pipCount(start, 0, variant), pipCount(start, 1, variant)]).toEqual([pips, pips]);
  });

  it("hits a lone checker and leaves the given position as it was", () => {
    const before = applyMove(SHORT_START, 1, { from: 0, to: 2, die: 2 });
    const keyBefore = positionKey(before);
    const after = applyMove(before, 0, { from: 7, to: 2, die: 5 });
    expect(after.points[2]).toBe(1);
    expect(after.points[7]).toBe(2);
    expect(after.bar).toEqual([0, 1]);
    expect([pipCount(before, 1, "short"), pipCount(after, 1, "short")]).toEqual([165, 168]);
    expect(positionKey(before)).toBe(keyBefore);
    expect(applyMoves(before, 0, [])).toEqual(before);
  });

  it.each<[number[], Dice]>([
    [[0.4, 0.7], [3, 5]],
    [[0.7, 0.4], [5, 3]],
    [[0.5, 0.6], [4, 4, 4, 4]],
  ])("rolls %j from the given draws as %j", (draws, dice) => {
    expect(rollDice(scripted(draws))).toEqual(dice);
  });

  it("rolls dice from the page's source by default", () => {
    const dice = rollDice();
    expect([2, 4]).toContain(dice.length);
    expect(dice.every((die) => Number.isInteger(die) && die >= 1 && die <= 6)).toBe(true);
  });

  it("names the sides", () => {
    expect([sideName(0), sideName(1)]).toEqual(["Белые", "Чёрные"]);
  });
});

describe("single-die moves", () => {
  it("lists white's moves of the short start in ascending order", () => {
    expect(shortMovesForDie(SHORT_START, 0, 6)).toEqual(turns([[7, 1, 6], [12, 6, 6], [23, 17, 6]])[0]);
    expect(shortMovesForDie(SHORT_START, 0, 5)).toEqual(turns([[7, 2, 5], [12, 7, 5]])[0]);
  });

  it("keeps the long head closed when the head may not be left", () => {
    const start = initialPosition("long");
    expect(longMovesForDie(start, 1, 4)).toEqual([{ from: 11, to: 7, die: 4 }]);
    expect(longMovesForDie(start, 1, 4, false)).toEqual([]);
  });
});

describe("turns", () => {
  it("finds the 14 turns of [6, 5] at the short start and keeps 7 end positions", () => {
    const legal = turns(
      [[7, 1, 6], [7, 2, 5]],
      [[7, 1, 6], [12, 7, 5]],
      [[12, 6, 6], [6, 1, 5]],
      [[12, 6, 6], [7, 2, 5]],
      [[12, 6, 6], [12, 7, 5]],
      [[23, 17, 6], [7, 2, 5]],
      [[23, 17, 6], [12, 7, 5]],
      [[23, 17, 6], [17, 12, 5]],
      [[7, 2, 5], [7, 1, 6]],
      [[7, 2, 5], [12, 6, 6]],
      [[7, 2, 5], [23, 17, 6]],
      [[12, 7, 5], [7, 1, 6]],
      [[12, 7, 5], [12, 6, 6]],
      [[12, 7, 5], [23, 17, 6]],
    );
    expect(legalTurns(SHORT_START, 0, [6, 5], "short")).toEqual(legal);
    expect(distinctTurns(SHORT_START, 0, [6, 5], "short")).toEqual([0, 1, 3, 4, 5, 6, 7].map((i) => legal[i]));
  });

  it("makes every turn start from the bar, and has none for a blocked 6-6", () => {
    expect(legalTurns(BAR_POSITION, 0, [6, 5], "short")).toEqual(
      turns(
        [[-1, 19, 5], [7, 1, 6]],
        [[-1, 19, 5], [12, 6, 6]],
        [[-1, 19, 5], [19, 13, 6]],
        [[-1, 19, 5], [23, 17, 6]],
      ),
    );
    expect(legalTurns(BAR_POSITION, 0, [6, 6, 6, 6], "short")).toEqual([]);
    expect(distinctTurns(BAR_POSITION, 0, [6, 6, 6, 6], "short")).toEqual([]);
  });

  it.each<[Dice, number, MoveSequence[], MoveSequence[]]>([
    [[3], 1, turns([[17, 14, 3]]), turns([[17, 14, 3]])],
    [[3], 0, turns([[17, 14, 3]], [[23, 20, 3]]), turns([[17, 14, 3]], [[23, 20, 3]])],
    [
      [3, 2],
      1,
      turns([[17, 14, 3], [14, 12, 2]], [[17, 15, 2], [15, 12, 3]]),
      turns([[17, 14, 3], [14, 12, 2]]),
    ],
  ])("long with %j and %i head moves used keeps to the head rule", (dice, headsUsed, legal, distinct) => {
    expect(legalTurns(LONG_HEAD_POSITION, 0, dice, "long", headsUsed)).toEqual(legal);
    expect(distinctTurns(LONG_HEAD_POSITION, 0, dice, "long", headsUsed)).toEqual(distinct);
  });

  it("gives one empty turn for an empty dice list", () => {
    expect(legalTurns(SHORT_START, 0, [], "short")).toEqual([[]]);
    expect(distinctTurns(SHORT_START, 0, [], "short")).toEqual([[]]);
  });

  it("reads a long list intact", () => {
    // Many free white checkers: thousands of four-move turns.
    const spread = position({ 0: 2, 1: 2, 2: 2, 3: 2, 5: 2, 7: 1, 9: 1, 11: 1, 12: 1, 14: 1, 15: -2, 16: -3, 17: -2, 18: -2, 19: -2, 20: -2, 21: -2 });
    const list = legalTurns(spread, 0, [2, 2, 2, 2], "short");
    expect(list).toHaveLength(2908);
    expect(new Set(list.map((turn) => JSON.stringify(turn))).size).toBe(list.length);
    for (const turn of list) expect(turn.every((move) => move.die === 2)).toBe(true);
  });
});

describe("clicks", () => {
  function context(pos: Position, turn: Side, dice: Dice, fields: Partial<SelectionContext> = {}): SelectionContext {
    return { pos, turn, dice, variant: "short", winner: null, selected: null, headsUsed: 0, ...fields };
  }

  const whiteStart = (selected: number | null) => context(SHORT_START, 0, [6, 5], { selected });

  it.each<[number | null, number, unknown]>([
    [null, 12, { action: "select", from: 12, targets: [6, 7] }],
    [null, 7, { action: "select", from: 7, targets: [1, 2] }],
    [null, 23, { action: "select", from: 23, targets: [17] }],
    [null, 5, { action: "no-moves" }],
    [null, 0, { action: "none" }],
    [null, 3, { action: "none" }],
    [12, 7, { action: "move", move: { from: 12, to: 7, die: 5 } }],
    [12, 6, { action: "move", move: { from: 12, to: 6, die: 6 } }],
    [12, 17, { action: "none" }],
    [12, 12, { action: "deselect" }],
    [12, 23, { action: "select", from: 23, targets: [17] }],
    [12, 5, { action: "no-moves" }],
    [12, 0, { action: "none" }],
  ])("white at the start with %s selected: a click on %i", (selected, point, action) => {
    expect(clickPoint(whiteStart(selected), point)).toEqual(action);
  });

  it("gives nothing off the board to white at the start, nor any click after the end or without dice", () => {
    expect(clickOff(whiteStart(12))).toEqual({ action: "none" });
    expect(clickBar(whiteStart(12))).toEqual({ action: "none" });
    expect(clickPoint({ ...whiteStart(null), winner: 1 }, 12)).toEqual({ action: "none" });
    expect(clickPoint({ ...whiteStart(null), dice: [] }, 12)).toEqual({ action: "none" });
    expect(clickBar(context(BAR_POSITION, 0, []))).toEqual({ action: "none" });
  });

  it("enters white from the bar", () => {
    expect(clickBar(context(BAR_POSITION, 0, [6, 5]))).toEqual({ action: "select", from: -1, targets: [19] });
    expect(clickBar(context(BAR_POSITION, 0, [6, 5], { selected: -1 }))).toEqual({ action: "deselect" });
    expect(clickPoint(context(BAR_POSITION, 0, [6, 5]), 12)).toEqual({ action: "no-moves" });
    expect(clickPoint(context(BAR_POSITION, 0, [6, 5], { selected: -1 }), 19)).toEqual({
      action: "move",
      move: { from: -1, to: 19, die: 5 },
    });
    expect(clickOff(context(BAR_POSITION, 0, [6, 5], { selected: -1 }))).toEqual({ action: "none" });
  });

  it("enters black from the bar with [3, 1]", () => {
    const pos = { ...SHORT_START, points: SHORT_START.points.map((v, i) => (i === 0 ? -1 : v)), bar: [0, 1] as [number, number] };
    expect(clickBar(context(pos, 1, [3, 1]))).toEqual({ action: "select", from: 24, targets: [2, 0] });
    expect(clickPoint(context(pos, 1, [3, 1], { selected: 24 }), 2)).toEqual({
      action: "move",
      move: { from: 24, to: 2, die: 3 },
    });
  });

  it.each<[Dice, number, number[], number[]]>([
    [[6, 2], 6, [-1], [-1, 2]],
    [[2, 6], 2, [-1], [2, -1]],
  ])("bears off with %j spending the %i first", (dice, die, targetsOfOne, targetsOfFour) => {
    const bearing = (selected: number | null) => context(BEAR_OFF_POSITION, 0, dice, { selected });
    expect(clickPoint(bearing(null), 1)).toEqual({ action: "select", from: 1, targets: targetsOfOne });
    expect(clickPoint(bearing(null), 4)).toEqual({ action: "select", from: 4, targets: targetsOfFour });
    expect(clickOff(bearing(1))).toEqual({ action: "move", move: { from: 1, to: -1, die } });
  });

  it("keeps a second checker on the long head", () => {
    const long = (headsUsed: number) => ({ ...context(LONG_HEAD_POSITION, 0, [3, 2]), variant: "long" as const, headsUsed });
    expect(clickPoint(long(1), 23)).toEqual({ action: "no-moves" });
    expect(clickPoint(long(1), 17)).toEqual({ action: "select", from: 17, targets: [14, 15] });
    expect(clickPoint(long(0), 23)).toEqual({ action: "select", from: 23, targets: [20, 21] });
  });
});
