import type { Variant } from "../rules/types";
import { page } from "./page";

export function setStatus(text: string): void {
  page.statusText.textContent = text;
}

/** The roll text: the first two dice joined by " и ", marked when they are a double. */
export function formatDice(dice: readonly number[]): string {
  if (dice.length === 0) return "";
  const shown = dice.slice(0, 2).join(" и ");
  return dice.length > 1 && dice[0] === dice[1] ? `${shown} (дубль)` : shown;
}

/** The variant in the game's texts: "короткие" or "длинные" (сельвары). */
export function variantWord(variant: Variant): string {
  return variant === "short" ? "короткие" : "длинные";
}
