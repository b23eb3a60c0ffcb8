import { describe, expect, it } from "vitest";
import { distinctTurns, initialPosition, type Dice, type MoveSequence, type Position } from "../rules";
import { chooseTurn, DICE_OUTCOMES, evaluatePosition, opponentOf, type Difficulty } from "./index";

function turn(...moves: [number, number, number][]): MoveSequence {
  return moves.map(([from, to, die]) => ({ from, to, die }));
}

/** Hands out the given draws and counts how many were taken. */
function scripted(draws: number[]) {
  const source = Object.assign(
    () => {
      const next = draws[source.taken++];
      if (next === undefined) throw new Error("no draw left");
      return next;
    },
    { taken: 0 },
  );
  return source;
}

const SHORT_START = initialPosition("short");
const BAR_POSITION: Position = {
  points: [-5, 0, 0, 0, 0, 5, 0, 3, 0, 0, 0, -5, 5, 0, 0, 0, -3, 0, -2, 0, 0, 0, 0, 1],
  bar: [1, 0],
  off: [0, 0],
};

describe("evaluation", () => {
  it.each([
    ["short", 16],
    ["long", 0],
  ] as const)("scores the %s start %i for either side", (variant, score) => {
    const start = initialPosition(variant);
    expect([evaluatePosition(start, 0, variant), evaluatePosition(start, 1, variant)]).toEqual([score, score]);
  });

  it("tells the other side", () => {
    expect([opponentOf(0), opponentOf(1)]).toEqual([1, 0]);
  });

  it("lists the 21 rolls with their chances", () => {
    expect(DICE_OUTCOMES).toHaveLength(21);
    expect(DICE_OUTCOMES.slice(0, 2)).toEqual([
      { dice: [1, 1, 1, 1], prob: 1 / 36 },
      { dice: [1, 2], prob: 2 / 36 },
    ]);
    expect(DICE_OUTCOMES[20].dice).toEqual([6, 6, 6, 6]);
    expect(DICE_OUTCOMES.reduce((sum, outcome) => sum + outcome.prob, 0)).toBeCloseTo(1, 12);
  });
});

describe("turn choice", () => {
  it.each<[Dice, MoveSequence]>([
    [[3, 1], turn([7, 4, 3], [5, 4, 1])],
    [[1, 3], turn([5, 4, 1], [7, 4, 3])],
  ])("hard plays %j at the short start as %j without drawing", (dice, expected) => {
    const random = scripted([]);
    expect(chooseTurn(SHORT_START, 0, dice, "short", "hard", random)).toEqual(expected);
  });

  it("easy takes the candidate the draw points at", () => {
    const candidates = distinctTurns(SHORT_START, 0, [3, 1], "short");
    expect(candidates).toHaveLength(16);
    for (const [u, index] of [
      [0, 0],
      [0.5, 8],
      [0.999, 15],
    ]) {
      const random = scripted([u]);
      expect(chooseTurn(SHORT_START, 0, [3, 1], "short", "easy", random)).toEqual(candidates[index]);
      expect(random.taken).toBe(1);
    }
  });

  it.each<[number[], MoveSequence]>([
    [[0.35], turn([7, 4, 3], [5, 4, 1])],
    [[0.2, 0.1], turn([7, 4, 3], [5, 4, 1])],
    [[0.2, 0.5], turn([5, 2, 3], [2, 1, 1])],
    [[0.2, 0.9], turn([7, 4, 3], [4, 3, 1])],
  ])("normal with the draws %j plays %j", (draws, expected) => {
    const random = scripted(draws);
    expect(chooseTurn(SHORT_START, 0, [3, 1], "short", "normal", random)).toEqual(expected);
    expect(random.taken).toBe(draws.length);
  });

  it.each<Difficulty>(["easy", "normal", "hard"])("%s gives an empty turn when no move exists or no die is left", (difficulty) => {
    const blocked = scripted([]);
    expect(chooseTurn(BAR_POSITION, 0, [6, 6, 6, 6], "short", difficulty, blocked)).toEqual([]);
    expect(blocked.taken).toBe(0);
    expect(chooseTurn(SHORT_START, 0, [], "short", difficulty, scripted([0, 0]))).toEqual([]);
  });

  it("draws from the page's source by default", () => {
    const candidates = distinctTurns(SHORT_START, 0, [3, 1], "short");
    expect(candidates).toContainEqual(chooseTurn(SHORT_START, 0, [3, 1], "short", "easy"));
  });
});
