import type { Difficulty } from "../ai/choice";
import { byId } from "./page";
import { currentGame } from "./session";
import { isPlainObject, readStored, writeStored } from "./storage";

export const SETTINGS_KEY = "selvary-settings";
export const DEFAULT_NICK = "Игрок";
const DEFAULT_VOLUME = 70;
const DIFFICULTIES: readonly Difficulty[] = ["easy", "normal", "hard"];

export interface Settings {
  nick: string;
  sound: boolean;
  volume: number;
  difficulty: Difficulty;
  /** Optional rules by key; stored and shown only, no rule of play reads them. */
  rules: Record<string, boolean>;
}

export interface RuleOption {
  key: string;
  label: string;
  def: boolean;
  done: boolean;
}

export const RULE_OPTIONS: readonly RuleOption[] = [
  { key: "firstRoll", label: "Розыгрыш первого хода", def: true, done: false },
  { key: "barExact", label: "Точный вход с бара (пункт = кость)", def: true, done: true },
  { key: "biggerDie", label: "Одна кость — играть большую", def: true, done: true },
  { key: "firstDouble", label: "Две с головы при первом дубле 3-3, 4-4, 6-6 (длинные)", def: true, done: false },
  { key: "bearExact", label: "Выброс только точным числом (длинные)", def: true, done: true },
  { key: "cube", label: "Куб удвоения", def: false, done: false },
];

function defaultSettings(): Settings {
  return { nick: DEFAULT_NICK, sound: true, volume: DEFAULT_VOLUME, difficulty: "normal", rules: {} };
}

export let settings: Settings = defaultSettings();

function settingsFromStored(stored: Record<string, unknown>): Settings {
  const { nick, sound, volume, difficulty, rules } = stored;
  return {
    nick: typeof nick === "string" && nick !== "" ? nick : DEFAULT_NICK,
    sound: sound !== false,
    volume: typeof volume === "number" ? volume : DEFAULT_VOLUME,
    difficulty: DIFFICULTIES.includes(difficulty as Difficulty) ? (difficulty as Difficulty) : "normal",
    // fromEntries defines own members, so even a stored "__proto__" key stays a plain entry.
    rules: isPlainObject(rules) ? Object.fromEntries(Object.entries(rules).map(([key, on]) => [key, Boolean(on)])) : {},
  };
}

export function loadSettings(): void {
  settings = defaultSettings();
  const text = readStored(SETTINGS_KEY);
  if (text) {
    try {
      const stored: unknown = JSON.parse(text);
      if (isPlainObject(stored)) settings = settingsFromStored(stored);
    } catch {
      // an unreadable entry leaves every field at its default
    }
  }
  for (const option of RULE_OPTIONS) {
    if (!Object.hasOwn(settings.rules, option.key)) settings.rules[option.key] = option.def;
  }
  currentGame.difficulty = settings.difficulty;
}

export function saveSettings(): void {
  const { nick, sound, volume, difficulty, rules } = settings;
  writeStored(SETTINGS_KEY, JSON.stringify({ nick, sound, volume, difficulty, rules }));
}

export function fillSettingsScreen(): void {
  byId<HTMLInputElement>("set-nick").value = settings.nick;
  byId<HTMLInputElement>("set-sound").checked = settings.sound;
  byId<HTMLInputElement>("set-volume").value = String(settings.volume);
  const rulesBlock = byId("set-rules");
  rulesBlock.replaceChildren(
    ...RULE_OPTIONS.map((option) => {
      const row = document.createElement("label");
      row.className = "rule-line";
      const checkbox = document.createElement("input");
      checkbox.type = "checkbox";
      checkbox.checked = settings.rules[option.key] === true;
      checkbox.dataset.rule = option.key;
      const label = document.createElement("span");
      label.textContent = option.label;
      row.append(checkbox, label);
      if (!option.done) {
        const mark = document.createElement("span");
        mark.className = "rule-dev";
        mark.textContent = "в разработке";
        row.append(mark);
      }
      return row;
    }),
  );
}

export function readSettingsScreen(): void {
  const nick = byId<HTMLInputElement>("set-nick").value.trim();
  settings.nick = nick === "" ? DEFAULT_NICK : nick;
  settings.sound = byId<HTMLInputElement>("set-sound").checked;
  const volume = Number(byId<HTMLInputElement>("set-volume").value);
  settings.volume = Number.isNaN(volume) ? 0 : volume;
  for (const checkbox of byId("set-rules").querySelectorAll<HTMLInputElement>("input[type=checkbox][data-rule]")) {
    settings.rules[checkbox.dataset.rule!] = checkbox.checked;
  }
  saveSettings();
}
