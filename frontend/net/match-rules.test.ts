import { describe, expect, it } from "vitest";
import { describeMatchRules, STANDARD_MATCH_RULES } from "./match-rules";
import type { MatchRules } from "./records";

const NOTE = ". (нестандартные правила — в разработке)";

function rules(changes: Partial<Record<keyof MatchRules, unknown>>): MatchRules {
  return { ...STANDARD_MATCH_RULES, ...changes } as MatchRules;
}

describe("describeMatchRules", () => {
  it("tells the standard rules in four parts without the note", () => {
    expect(describeMatchRules(STANDARD_MATCH_RULES)).toBe(
      "Розыгрыш первого хода: белые; Куб удвоения: нет; Дубль в длинных (с головы): одна шашка; Лимит времени на ход: нет",
    );
  });

  it.each([
    ["a draw for the first move", { first_roll: "draw" }, "Розыгрыш первого хода: жеребьёвка", true],
    ["the doubling cube", { double_cube: true }, "Куб удвоения: да", true],
    ["two checkers from the head", { long_double_head: 2 }, "Дубль в длинных (с головы): две шашки", true],
    ["a time limit of 30 s", { time_limit: 30 }, "Лимит времени на ход: 30 с", true],
    ["an unknown first roll", { first_roll: "coin" }, "Розыгрыш первого хода: жеребьёвка", false],
    ["a head count of 3", { long_double_head: 3 }, "Дубль в длинных (с головы): две шашки", false],
    ["a negative time limit", { time_limit: -5 }, "Лимит времени на ход: нет", false],
    ["a cube flag that is not true", { double_cube: "yes" }, "Куб удвоения: нет", false],
  ])("with %s", (_, changes, part, noted) => {
    const standard = describeMatchRules(STANDARD_MATCH_RULES).split("; ");
    const topic = part.slice(0, part.indexOf(":"));
    const parts = standard.map((shown) => (shown.startsWith(topic) ? part : shown));
    expect(describeMatchRules(rules(changes))).toBe(parts.join("; ") + (noted ? NOTE : ""));
  });
});
