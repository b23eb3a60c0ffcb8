import { beforeEach, describe, expect, it, vi } from "vitest";
import { fillRatingTable, loadScore, saveScore, SCORE_KEY, STATS_KEY } from "./score";
import { currentGame } from "./session";
import { loadPage, text } from "./test-page";

const zeroStats = () => ({ short: { w: 0, l: 0 }, long: { w: 0, l: 0 }, net: { short: { w: 0, l: 0 }, long: { w: 0, l: 0 } } });

function ratingRows(): string[][] {
  return [...document.querySelectorAll("#rating-body tr")].map((row) => [...row.children].map((cell) => cell.textContent!));
}

beforeEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
  loadPage();
  currentGame.score = { white: 0, black: 0 };
  currentGame.stats = zeroStats();
});

describe("loadScore", () => {
  it("shows zero for both sides when nothing is stored", () => {
    loadScore();
    expect(text("score")).toBe("Счёт: вы 0 — 0 ИИ");
    expect(currentGame.stats).toEqual(zeroStats());
  });

  it("reads both stored records and writes the score text", () => {
    const stats = { short: { w: 1, l: 2 }, long: { w: 3, l: 4 }, net: { short: { w: 5, l: 6 }, long: { w: 7, l: 8 } } };
    localStorage.setItem(SCORE_KEY, JSON.stringify({ white: 12, black: 7 }));
    localStorage.setItem(STATS_KEY, JSON.stringify(stats));
    loadScore();
    expect(text("score")).toBe("Счёт: вы 12 — 7 ИИ");
    expect(currentGame.stats).toEqual(stats);
  });

  it.each([
    ["a missing member", { white: 3 }, { white: 3, black: 0 }],
    ["a fraction", { white: 2.5, black: 4 }, { white: 0, black: 4 }],
    ["a negative count", { white: -1, black: 4 }, { white: 0, black: 4 }],
    ["a text count", { white: "5", black: 1 }, { white: 0, black: 1 }],
    ["null counts", { white: null, black: null }, { white: 0, black: 0 }],
    ["an array", [1, 2], { white: 0, black: 0 }],
    ["a bare number", 9, { white: 0, black: 0 }],
  ])("mends a stored score with %s member by member", (_, entry, expected) => {
    localStorage.setItem(SCORE_KEY, JSON.stringify(entry));
    loadScore();
    expect(currentGame.score).toEqual(expected);
    expect(text("score")).toBe(`Счёт: вы ${expected.white} — ${expected.black} ИИ`);
  });

  it("mends stored statistics member by member, keeping every sound count", () => {
    localStorage.setItem(STATS_KEY, JSON.stringify({ short: { w: 4 }, long: { w: "x", l: 2 }, net: { short: { w: 1, l: 1.5 } } }));
    loadScore();
    expect(currentGame.stats).toEqual({
      short: { w: 4, l: 0 },
      long: { w: 0, l: 2 },
      net: { short: { w: 1, l: 0 }, long: { w: 0, l: 0 } },
    });
    fillRatingTable();
    expect(ratingRows().flat().join(" ")).not.toMatch(/undefined|NaN/);
  });

  it("stops at an unreadable score entry, leaving the statistics and still writing the text", () => {
    currentGame.stats.long.w = 5;
    localStorage.setItem(SCORE_KEY, "{white:");
    localStorage.setItem(STATS_KEY, JSON.stringify(zeroStats()));
    loadScore();
    expect(currentGame.stats.long.w).toBe(5);
    expect(text("score")).toBe("Счёт: вы 0 — 0 ИИ");
  });

  it("keeps the score read before an unreadable statistics entry", () => {
    localStorage.setItem(SCORE_KEY, JSON.stringify({ white: 2, black: 1 }));
    localStorage.setItem(STATS_KEY, "[");
    loadScore();
    expect(currentGame.score).toEqual({ white: 2, black: 1 });
  });
});

describe("saveScore", () => {
  it("writes both records whole, members in their fixed order", () => {
    currentGame.score = { white: 1, black: 2 };
    currentGame.stats.net.long.l = 3;
    saveScore();
    expect(localStorage.getItem(SCORE_KEY)).toBe('{"white":1,"black":2}');
    expect(localStorage.getItem(STATS_KEY)).toBe(
      '{"short":{"w":0,"l":0},"long":{"w":0,"l":0},"net":{"short":{"w":0,"l":0},"long":{"w":0,"l":3}}}',
    );
  });

  it("leaves the statistics unwritten when the score write is refused", () => {
    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("full");
    });
    expect(() => saveScore()).not.toThrow();
    expect(setItem).toHaveBeenCalledTimes(1);
  });

  it("round-trips through loadScore", () => {
    currentGame.score = { white: 4, black: 9 };
    currentGame.stats.short = { w: 4, l: 9 };
    saveScore();
    currentGame.score = { white: 0, black: 0 };
    currentGame.stats = zeroStats();
    loadScore();
    expect(currentGame.score).toEqual({ white: 4, black: 9 });
    expect(currentGame.stats.short).toEqual({ w: 4, l: 9 });
  });
});

describe("fillRatingTable", () => {
  it("shows four rows of games, wins, losses and a dash", () => {
    currentGame.stats = { short: { w: 1, l: 2 }, long: { w: 3, l: 0 }, net: { short: { w: 0, l: 5 }, long: { w: 0, l: 0 } } };
    fillRatingTable();
    expect(ratingRows()).toEqual([
      ["Одиночные — короткие", "3", "1", "2", "—"],
      ["Одиночные — длинные", "3", "3", "0", "—"],
      ["Сетевые — короткие", "5", "0", "5", "—"],
      ["Сетевые — длинные", "0", "0", "0", "—"],
    ]);
    expect([...document.querySelectorAll("#rating-body tr > *")].every((cell) => cell.tagName === "TD")).toBe(true);
  });

  it("rebuilds rather than appends", () => {
    fillRatingTable();
    fillRatingTable();
    expect(ratingRows()).toHaveLength(4);
  });
});
