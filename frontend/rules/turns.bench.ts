import { bench, describe } from "vitest";
import { engine } from "./engine";
import { legalTurns } from "./turns";
import type { Position } from "./types";

// Many free white checkers: 2908 four-move turns for a double 2.
const SPREAD: Position = {
  points: [2, 2, 2, 2, 0, 2, 0, 1, 0, 1, 0, 1, 1, 0, 1, -2, -3, -2, -2, -2, -2, -2, 0, 0],
  bar: [0, 0],
  off: [0, 0],
};

describe("a list of 2908 four-move turns", () => {
  bench("into plain arrays", () => {
    legalTurns(SPREAD, 0, [2, 2, 2, 2], "short");
  });
  bench("the search alone, left in the module", () => {
    engine.legalTurnBytes(SPREAD, 0, [2, 2, 2, 2], "short", 0);
  });
});
