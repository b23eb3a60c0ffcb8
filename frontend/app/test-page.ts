// Test support: the real page in jsdom, with a 2-D context stand-in (jsdom draws nothing).
import pageHtml from "../index.html?raw";
import { vi } from "vitest";
import { lookUpPageElements } from "./page";

export interface ContextStandIn {
  setTransform: ReturnType<typeof vi.fn>;
  /** Names of the other context methods called, in order. */
  calls: string[];
  /** The arguments of each method's latest call, by its name. */
  lastArgs: Record<string, unknown[]>;
}

// Accepts every property and method of a 2-D context; methods return a
// gradient-like object so that colour stops can be added.
function contextStandIn(): ContextStandIn {
  const record: ContextStandIn = { setTransform: vi.fn(), calls: [], lastArgs: {} };
  const properties: Record<string | symbol, unknown> = {};
  const returned = { addColorStop() {}, width: 0 };
  return new Proxy(record, {
    get(target, name) {
      if (name in target) return target[name as keyof ContextStandIn];
      if (name in properties) return properties[name];
      return (...args: unknown[]) => {
        target.calls.push(String(name));
        target.lastArgs[String(name)] = args;
        return returned;
      };
    },
    set(_, name, value) {
      properties[name] = value;
      return true;
    },
  });
}

/** jsdom has no ResizeObserver; the latest one made is fired by hand through `resizeObserved`. */
let observedCallback: (() => void) | null = null;

class ResizeObserverStandIn {
  constructor(callback: () => void) {
    observedCallback = callback;
  }
  observe(): void {}
  unobserve(): void {}
  disconnect(): void {}
}

export function resizeObserved(): void {
  observedCallback?.();
}

export function loadPage(): ContextStandIn {
  vi.stubGlobal("ResizeObserver", ResizeObserverStandIn);
  const parsed = new DOMParser().parseFromString(pageHtml, "text/html");
  document.documentElement.replaceWith(document.importNode(parsed.documentElement, true));
  const context = contextStandIn();
  const canvas = document.getElementById("board") as HTMLCanvasElement;
  canvas.getContext = (() => context) as unknown as HTMLCanvasElement["getContext"];
  lookUpPageElements();
  return context;
}

export function text(id: string): string | null {
  return document.getElementById(id)!.textContent;
}

/** The page's open dialog as the player reads it: title, text and button labels; null when none is open. */
export function shownDialog(): { title: string; text: string; buttons: string[] } | null {
  const layer = document.querySelector(".dialog-layer");
  if (!layer) return null;
  return {
    title: layer.querySelector(".dialog-title")?.textContent ?? "",
    text: layer.querySelector(".dialog-text")?.textContent ?? "",
    buttons: [...layer.querySelectorAll("button")].map((button) => button.textContent ?? ""),
  };
}

/** Presses the open dialog's button of that label. */
export function answerDialog(label: string): void {
  const button = [...document.querySelectorAll<HTMLButtonElement>(".dialog-layer button")].find((b) => b.textContent === label);
  if (!button) throw new Error(`no dialog button «${label}» in ${JSON.stringify(shownDialog())}`);
  button.click();
}
