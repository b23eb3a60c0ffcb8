import { bench, describe } from "vitest";
import { initialPosition } from "../rules/position";
import { chooseTurn } from "./choice";

const SHORT_START = initialPosition("short");

describe("the hard level's choice at the short start", () => {
  bench("[3, 1]", () => {
    chooseTurn(SHORT_START, 0, [3, 1], "short", "hard");
  });
  bench("[2, 2, 2, 2]", () => {
    chooseTurn(SHORT_START, 0, [2, 2, 2, 2], "short", "hard");
  });
});
