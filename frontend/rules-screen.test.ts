// The rules screen for a single-player game and for a network game being created or joined.
import { beforeEach, describe, expect, it } from "vitest";
import type { WaitingGame } from "./net/records";
import { setCurrentWaiting } from "./net/waiting-state";
import { openRulesScreen, rulesScreenContext } from "./app/rules-screen";
import { currentGame } from "./app/session";
import { loadSettings, SETTINGS_KEY } from "./app/settings";
import { loadPage, text } from "./app/test-page";

function difficultyButtons(): HTMLButtonElement[] {
  return [...document.querySelectorAll<HTMLButtonElement>("#rules-difficulty button")];
}

function rulesElements(): [string, string][] {
  return [...document.getElementById("rules-text")!.children].map((element) => [element.tagName, element.textContent!]);
}

beforeEach(() => {
  localStorage.clear();
  loadPage();
  loadSettings();
});

describe("openRulesScreen", () => {
  it("shows the rules of short for a single-player game with the stored level marked", () => {
    openRulesScreen("short", "single", "single");
    expect(text("rules-title")).toBe("Правила — короткие сельвары");
    const elements = rulesElements();
    expect(elements.map(([tag]) => tag)).toEqual(["H4", "P", "P", "P", "P", "P"]);
    expect(elements[0][1]).toBe("Короткие сельвары");
    expect(elements[3][1]).toMatch(/^Побитие: одиночная шашка/);
    expect(document.querySelector("#rules-text p b")!.textContent).toBe("Побитие:");
    expect(text("rules-mode")).toBe("Одиночная игра");
    expect(text("rules-action")).toBe("Начать игру");
    const block = document.getElementById("rules-difficulty")!;
    expect(block.style.display).not.toBe("none");
    expect(block.firstElementChild!.className).toBe("menu-hint");
    expect(block.firstElementChild!.textContent).toBe("Сложность противника");
    expect(difficultyButtons().map((b) => [b.textContent, b.dataset.difficulty, b.className])).toEqual([
      ["Лёгкий", "easy", "menu-option"],
      ["Нормальный", "normal", "menu-option active"],
      ["Сложный", "hard", "menu-option"],
    ]);
    expect(rulesScreenContext).toEqual({ variant: "short", mode: "single", from: "single" });
    expect(document.querySelector(".screen.active")!.id).toBe("screen-rules");
  });

  it("shows the rules of long, seven elements with three lead-ins", () => {
    openRulesScreen("long", "single", "single");
    expect(text("rules-title")).toBe("Правила — длинные сельвары");
    expect(rulesElements()).toHaveLength(7);
    expect([...document.querySelectorAll("#rules-text b")].map((b) => b.textContent)).toEqual([
      "Побитий нет:",
      "Голова:",
      "Выброс:",
    ]);
  });

  it.each([
    ["net-create", "Сетевая игра — создание партии", "Создать и ожидать соперника"],
    ["net-join", "Сетевая игра — вы присоединяетесь", "Согласен, начать игру"],
  ] as const)("in mode %s hides the levels until the next single-player opening", (mode, modeLine, action) => {
    openRulesScreen("short", mode, "lobby");
    expect([text("rules-mode"), text("rules-action")]).toEqual([modeLine, action]);
    expect(document.getElementById("rules-difficulty")!.style.display).toBe("none");
    expect(rulesScreenContext).toEqual({ variant: "short", mode, from: "lobby" });

    openRulesScreen("long", "single", "single");
    expect(document.getElementById("rules-difficulty")!.style.display).not.toBe("none");
    expect(difficultyButtons()).toHaveLength(3);
    expect(text("rules-action")).toBe("Начать игру");
  });
});

describe("the rules of a network game", () => {
  const STANDARD = "Розыгрыш первого хода: белые; Куб удвоения: нет; Дубль в длинных (с головы): одна шашка; Лимит времени на ход: нет";
  const joined = (rules: unknown) =>
    ({ id: 7, variant: "long", rules, status: "matched", ttl_sec: 60, creator_nick: "Аня", joiner_nick: "Борис", ready_me: false }) as WaitingGame;

  function lastParagraph(): [string, string, number] {
    const paragraph = document.getElementById("rules-text")!.lastElementChild!;
    return [paragraph.querySelector("b")?.textContent ?? "", paragraph.textContent!, paragraph.querySelectorAll("*").length];
  }

  beforeEach(() => setCurrentWaiting(null, null));

  it("shows the standard rules for a game being created, also after a non-standard game was joined", () => {
    setCurrentWaiting(joined({ first_roll: "draw", double_cube: true, long_double_head: 2, time_limit: 30 }), "joiner");
    openRulesScreen("short", "net-create", "lobby");
    expect(lastParagraph()).toEqual(["Правила партии:", `Правила партии: ${STANDARD}`, 1]);
  });

  it("shows the joined game's rules, time limit included, in a paragraph of text and one bold lead-in", () => {
    setCurrentWaiting(joined({ first_roll: "white", double_cube: false, long_double_head: 1, time_limit: 45 }), "joiner");
    openRulesScreen("long", "net-join", "lobby");
    const [leadIn, whole, elements] = lastParagraph();
    expect([leadIn, elements]).toEqual(["Правила партии (заданы соперником):", 1]);
    expect(whole).toMatch(/; Лимит времени на ход: 45 с\. \(нестандартные правила — в разработке\)$/);
  });

  it.each([
    ["no waiting game", null],
    ["a waiting game without rules", joined(undefined)],
  ])("falls back to the standard rules with %s", (_, waiting) => {
    setCurrentWaiting(waiting as WaitingGame | null, "joiner");
    openRulesScreen("short", "net-join", "lobby");
    expect(lastParagraph()[1]).toBe(`Правила партии (заданы соперником): ${STANDARD}`);
  });

  it("leaves no match-rules paragraph behind for the next opening", () => {
    openRulesScreen("long", "net-create", "lobby");
    openRulesScreen("long", "single", "single");
    expect(rulesElements()).toHaveLength(7);
    expect(lastParagraph()[1]).toBe("Если можно сыграть только одну кость — играется большая.");
  });
});

describe("the difficulty buttons", () => {
  it("store the level at once, in the settings and the game, and survive a reopening", () => {
    openRulesScreen("short", "single", "single");
    difficultyButtons()[2].click();
    expect(difficultyButtons().map((b) => b.classList.contains("active"))).toEqual([false, false, true]);
    expect(currentGame.difficulty).toBe("hard");
    expect(JSON.parse(localStorage.getItem(SETTINGS_KEY)!).difficulty).toBe("hard");

    loadSettings();
    openRulesScreen("long", "single", "single");
    expect(difficultyButtons().map((b) => b.classList.contains("active"))).toEqual([false, false, true]);
  });
});
