// Playing the single-player board in the real program: the page's shown state,
// real pointer clicks placed by the board's own geometry, and the engine's choice of move.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { Origin } from "selenium-webdriver";
import ts from "typescript";
import { repoRoot } from "./harness.mjs";
import createEngine from "../rules/generated/engine.mjs";

export const engine = await createEngine();

// The board's geometry as the page computes it, compiled from its source.
const geometrySource = readFileSync(path.join(repoRoot, "frontend/board/geometry.ts"), "utf8");
export const geometry = await import(
  `data:text/javascript;base64,${Buffer.from(
    ts.transpileModule(geometrySource, {
      compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
    }).outputText,
  ).toString("base64")}`
);

const WHITE_BAR = -1;
const WHITE_OFF = -1;

export function firstTurnMove(pos, dice) {
  // The engine's strongest choice keeps the game short against the easy level.
  const bytes = engine.chooseTurnBytes(pos, 0, dice, "short", "hard", Math.random);
  return bytes.length > 0 && bytes[0] > 0 ? { from: bytes[1], to: bytes[2], die: bytes[3] } : null;
}

export async function boardView(driver) {
  return driver.executeScript(
    `const c = document.getElementById("board");
     const box = c.getBoundingClientRect();
     return { left: box.left, top: box.top, clientWidth: c.clientWidth, clientHeight: c.clientHeight,
              width: c.width, height: c.height, state: c.dataset.state, dice: c.dataset.dice,
              selected: c.dataset.selected, targets: c.dataset.targets,
              status: document.getElementById("status").textContent,
              dot: document.getElementById("turn-dot").className,
              overlay: document.getElementById("overlay").classList.contains("visible") };`,
  );
}

export const diceOf = (view) => (view.dice === "" ? [] : view.dice.split(",").map(Number));

// A real pointer click at a spot of the board, placed by the page's geometry.
export async function clickBoard(driver, spot) {
  const view = await boardView(driver);
  const layout = geometry.layoutForCanvas(view);
  const { x, y } =
    spot.kind === "bar"
      ? geometry.flightStartCenter(layout, WHITE_BAR, 0)
      : spot.kind === "off"
        ? geometry.markerCenter(layout, WHITE_OFF, 0)
        : geometry.markerCenter(layout, spot.index, 0);
  await driver
    .actions({ async: true })
    .move({ origin: Origin.VIEWPORT, x: Math.round(view.left + x), y: Math.round(view.top + y) })
    .click()
    .perform();
}

export const fromSpot = (move) => (move.from === WHITE_BAR ? { kind: "bar" } : { kind: "point", index: move.from });
export const toSpot = (move) => (move.to === WHITE_OFF ? { kind: "off" } : { kind: "point", index: move.to });

export async function waitFor(driver, condition, what, timeout = 30000) {
  let last;
  await driver.wait(
    async () => {
      last = await boardView(driver);
      return condition(last);
    },
    timeout,
    `waiting for ${what}`,
  );
  return last;
}

export const playerToMove = (view) =>
  !view.overlay && view.dot === "dot" && view.dice !== "" && /^(Ваш ход|Ход отменён|Эта шашка)/.test(view.status);

/** Selects the move's checker and clicks its target; returns the view after the landing. */
export async function playMove(driver, move) {
  await clickBoard(driver, fromSpot(move));
  const selected = await boardView(driver);
  assert.equal(selected.selected, String(move.from));
  assert.ok(selected.targets.split(",").includes(String(move.to)), `${move.to} in ${selected.targets}`);
  await clickBoard(driver, toSpot(move));
  return waitFor(driver, (view) => view.selected === "" && view.state !== selected.state, "the move's landing", 5000);
}
