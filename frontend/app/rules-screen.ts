import type { Difficulty } from "../ai/choice";
import type { Variant } from "../rules/types";
import { network } from "./network";
import { byId } from "./page";
import { showScreen, type ScreenName } from "./screens";
import { currentGame } from "./session";
import { saveSettings, settings } from "./settings";

export type RulesScreenMode = "single" | "net-create" | "net-join";

/** What the rules screen was last opened for. */
export interface RulesScreenContext {
  variant: Variant;
  mode: RulesScreenMode;
  from: ScreenName;
}

export let rulesScreenContext: RulesScreenContext | null = null;

export const DIFFICULTY_CHOICES: readonly { difficulty: Difficulty; text: string }[] = [
  { difficulty: "easy", text: "Лёгкий" },
  { difficulty: "normal", text: "Нормальный" },
  { difficulty: "hard", text: "Сложный" },
];

// Fixed markup of our own: the only markup the page ever inserts.
export const RULES_TEXT: Record<Variant, string> = {
  short:
    "<h4>Короткие сельвары</h4>" +
    "<p>У каждого игрока 15 шашек. Начальная расстановка: 2 на 24-м, 5 на 13-м, 3 на 8-м, 5 на 6-м пункте.</p>" +
    "<p>Белые ходят против часовой стрелки (24→1), чёрные — навстречу. Задача: привести все шашки в свой дом (1–6 у белых, 19–24 у чёрных) и выбросить их.</p>" +
    "<p><b>Побитие:</b> одиночная шашка соперника (блот) побивается и уходит на бар. С бара шашка входит в дом соперника на пункт, соответствующий кости (24-й пункт — первая лунка: двойка → 23-й пункт).</p>" +
    "<p>Нельзя ходить на пункт, занятый двумя и более шашками соперника. Дубль играется четырьмя костями. Если можно сыграть только одну кость — играется большая.</p>" +
    "<p><b>Выброс:</b> возможен, когда все шашки в доме; выбрасывать можно точным или большим числом.</p>",
  long:
    "<h4>Длинные сельвары</h4>" +
    "<p>Все 15 шашек стоят на «голове»: белые — на 24-м пункте (верхний правый угол), чёрные — на 12-м (нижний левый угол).</p>" +
    "<p>Оба игрока ходят против часовой стрелки (в одном направлении); чёрные проходят полный круг через правый край (1→24). Дом чёрных — пункты 13–18, дом белых — 1–6.</p>" +
    "<p><b>Побитий нет:</b> пункт, занятый любой шашкой соперника, полностью блокирован.</p>" +
    "<p><b>Голова:</b> за ход с головы снимается только одна шашка (две — только если иначе ход невозможен).</p>" +
    "<p><b>Выброс:</b> когда все шашки в доме; точное число обязательно, большее — только если точного хода нет.</p>" +
    "<p>Если можно сыграть только одну кость — играется большая.</p>",
};

const MODE_TEXTS: Record<RulesScreenMode, { mode: string; action: string }> = {
  single: { mode: "Одиночная игра", action: "Начать игру" },
  "net-create": { mode: "Сетевая игра — создание партии", action: "Создать и ожидать соперника" },
  "net-join": { mode: "Сетевая игра — вы присоединяетесь", action: "Согласен, начать игру" },
};

export function openRulesScreen(variant: Variant, mode: RulesScreenMode, from: ScreenName): void {
  const isShort = variant === "short";
  byId("rules-title").textContent = isShort ? "Правила — короткие сельвары" : "Правила — длинные сельвары";
  const rulesText = byId("rules-text");
  rulesText.innerHTML = RULES_TEXT[isShort ? "short" : "long"];
  if (mode === "net-create") rulesText.append(matchRulesParagraph("Правила партии:", network().matchRulesText(mode)));
  if (mode === "net-join") {
    rulesText.append(matchRulesParagraph("Правила партии (заданы соперником):", network().matchRulesText(mode)));
  }
  byId("rules-mode").textContent = MODE_TEXTS[mode].mode;
  byId("rules-action").textContent = MODE_TEXTS[mode].action;
  const difficultyBlock = byId("rules-difficulty");
  if (mode === "single") {
    difficultyBlock.style.display = "";
    fillDifficultyBlock(difficultyBlock);
  } else {
    difficultyBlock.style.display = "none";
  }
  rulesScreenContext = { variant, mode, from };
  showScreen("rules");
}

// The match's rules come from the server: they go in as text beside our own bold lead-in.
function matchRulesParagraph(leadIn: string, rules: string): HTMLElement {
  const paragraph = document.createElement("p");
  const bold = document.createElement("b");
  bold.textContent = leadIn;
  paragraph.append(bold, ` ${rules}`);
  return paragraph;
}

function fillDifficultyBlock(block: HTMLElement): void {
  const hint = document.createElement("div");
  hint.className = "menu-hint";
  hint.textContent = "Сложность противника";
  const buttons = DIFFICULTY_CHOICES.map(({ difficulty, text }) => {
    const button = document.createElement("button");
    button.className = "menu-option";
    button.classList.toggle("active", difficulty === settings.difficulty);
    button.textContent = text;
    button.dataset.difficulty = difficulty;
    button.addEventListener("click", () => chooseDifficulty(button, difficulty));
    return button;
  });
  block.replaceChildren(hint, ...buttons);
}

function chooseDifficulty(pressed: HTMLButtonElement, difficulty: Difficulty): void {
  settings.difficulty = difficulty;
  currentGame.difficulty = difficulty;
  saveSettings();
  for (const button of byId("rules-difficulty").querySelectorAll("button")) button.classList.remove("active");
  pressed.classList.add("active");
}
