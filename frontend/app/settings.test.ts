import { beforeEach, describe, expect, it, vi } from "vitest";
import { currentGame } from "./session";
import { fillSettingsScreen, loadSettings, readSettingsScreen, RULE_OPTIONS, settings, SETTINGS_KEY } from "./settings";
import { loadPage } from "./test-page";

const DEFAULT_RULES = { firstRoll: true, barExact: true, biggerDie: true, firstDouble: true, bearExact: true, cube: false };

function input(id: string): HTMLInputElement {
  return document.getElementById(id) as HTMLInputElement;
}

function stored(): unknown {
  return JSON.parse(localStorage.getItem(SETTINGS_KEY)!);
}

beforeEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
  loadPage();
});

describe("loadSettings", () => {
  it("gives the defaults on first start and stores nothing", () => {
    loadSettings();
    expect(settings).toEqual({ nick: "Игрок", sound: true, volume: 70, difficulty: "normal", rules: DEFAULT_RULES });
    expect(localStorage.getItem(SETTINGS_KEY)).toBeNull();
  });

  it.each([
    ["sound 0 reads on", { sound: 0 }, { sound: true }],
    ["sound 'no' reads on", { sound: "no" }, { sound: true }],
    ["only false reads off", { sound: false }, { sound: false }],
    ["a text volume reads 70", { volume: "50" }, { volume: 70 }],
    ["a volume out of range stays", { volume: 150 }, { volume: 150 }],
    ["an unknown level reads normal", { difficulty: "expert" }, { difficulty: "normal" }],
    ["a known level stays", { difficulty: "hard" }, { difficulty: "hard" }],
    ["an empty nick reads as the default", { nick: "" }, { nick: "Игрок" }],
    ["a nick of blanks stays untrimmed", { nick: "   " }, { nick: "   " }],
    ["a non-text nick reads as the default", { nick: 7 }, { nick: "Игрок" }],
    ["a long nick stays whole", { nick: "x".repeat(30) }, { nick: "x".repeat(30) }],
  ])("reads each field on its own: %s", (_, entry, expected) => {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ nick: "Аня", ...entry }));
    loadSettings();
    expect(settings).toMatchObject({ nick: "Аня", sound: true, volume: 70, difficulty: "normal", ...expected });
  });

  it("completes the rule map without overwriting stored values and keeps unknown keys", () => {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ rules: { firstRoll: false, mine: 1, zero: 0, blank: "", nil: null } }));
    loadSettings();
    expect(settings.rules).toEqual({ ...DEFAULT_RULES, firstRoll: false, mine: true, zero: false, blank: false, nil: false });
    expect(Object.keys(settings.rules)).toEqual(["firstRoll", "mine", "zero", "blank", "nil", ...Object.keys(DEFAULT_RULES).slice(1)]);
  });

  it.each([
    ["not JSON", "{nick:"],
    ["an array", JSON.stringify([{ nick: "Аня" }])],
    ["a number", "5"],
    ["null", "null"],
    ["empty", ""],
  ])("keeps the whole default record when the entry is %s", (_, entry) => {
    localStorage.setItem(SETTINGS_KEY, entry);
    loadSettings();
    expect(settings).toEqual({ nick: "Игрок", sound: true, volume: 70, difficulty: "normal", rules: DEFAULT_RULES });
  });

  it("swallows unreadable storage", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    loadSettings();
    expect(settings.nick).toBe("Игрок");
  });

  it("copies the level into the game", () => {
    currentGame.difficulty = "normal";
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ difficulty: "easy" }));
    loadSettings();
    expect(currentGame.difficulty).toBe("easy");
  });

  it("keeps a stored key named like an object's internals as a plain rule", () => {
    localStorage.setItem(SETTINGS_KEY, '{"rules":{"__proto__":true}}');
    loadSettings();
    readSettingsScreen();
    expect(Object.getPrototypeOf(settings.rules)).toBe(Object.prototype);
    expect(Object.keys((stored() as { rules: object }).rules)).toContain("__proto__");
  });
});

describe("the settings screen", () => {
  it("lists every optional rule in order, marking those in development", () => {
    loadSettings();
    fillSettingsScreen();
    const rows = [...document.querySelectorAll("#set-rules > label.rule-line")];
    expect(rows.map((row) => row.querySelector("input")!.dataset.rule)).toEqual(RULE_OPTIONS.map((o) => o.key));
    expect(rows.map((row) => row.querySelector("span")!.textContent)).toEqual(RULE_OPTIONS.map((o) => o.label));
    const marked = rows.filter((row) => row.querySelector(".rule-dev")?.textContent === "в разработке");
    expect(marked.map((row) => row.querySelector("span")!.textContent)).toEqual([
      "Розыгрыш первого хода",
      "Две с головы при первом дубле 3-3, 4-4, 6-6 (длинные)",
      "Куб удвоения",
    ]);
    expect(rows.map((row) => row.querySelector("input")!.checked)).toEqual(RULE_OPTIONS.map((o) => o.def));
  });

  it("shows the stored values and saves the edited ones in the stored form", () => {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ nick: "Аня", sound: false, volume: 40, difficulty: "hard", rules: { extra: true } }));
    loadSettings();
    fillSettingsScreen();
    expect([input("set-nick").value, input("set-sound").checked, input("set-volume").value]).toEqual(["Аня", false, "40"]);

    input("set-nick").value = "  Борис  ";
    input("set-sound").checked = true;
    input("set-volume").value = "15";
    document.querySelector<HTMLElement>('#set-rules input[data-rule="cube"]')!.click();
    readSettingsScreen();

    expect(localStorage.getItem(SETTINGS_KEY)).toBe(
      JSON.stringify({
        nick: "Борис",
        sound: true,
        volume: 15,
        difficulty: "hard",
        rules: { extra: true, firstRoll: true, barExact: true, biggerDie: true, firstDouble: true, bearExact: true, cube: true },
      }),
    );
  });

  it("toggles a rule by a click anywhere on its row", () => {
    loadSettings();
    fillSettingsScreen();
    const row = document.querySelector<HTMLElement>('#set-rules input[data-rule="biggerDie"]')!.closest("label")!;
    row.querySelector("span")!.click();
    readSettingsScreen();
    expect(settings.rules.biggerDie).toBe(false);
  });

  it.each([
    ["only blanks", "   ", "Игрок"],
    ["twenty characters", "абвгдежзийклмнопрсту", "абвгдежзийклмнопрсту"],
  ])("saves a nick of %s", (_, typed, saved) => {
    loadSettings();
    fillSettingsScreen();
    input("set-nick").value = typed;
    readSettingsScreen();
    expect((stored() as { nick: string }).nick).toBe(saved);
  });

  it("stores the slider's value, at most 100, for a stored volume above the range", () => {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ volume: 150 }));
    loadSettings();
    fillSettingsScreen();
    readSettingsScreen();
    expect((stored() as { volume: number }).volume).toBe(100);
  });

  it("drops edits unless saved", () => {
    loadSettings();
    fillSettingsScreen();
    input("set-nick").value = "Черновик";
    fillSettingsScreen();
    expect(input("set-nick").value).toBe("Игрок");
  });

  it("keeps the record in memory when storage refuses the write", () => {
    loadSettings();
    fillSettingsScreen();
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("full");
    });
    input("set-nick").value = "Аня";
    expect(() => readSettingsScreen()).not.toThrow();
    expect(settings.nick).toBe("Аня");
  });
});
