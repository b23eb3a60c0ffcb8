// A whole single-player game in the real program: started from the main menu
// through the rules screen at the easy level, the player's moves made by clicks
// at the board's own geometry, played to the result, then checked in the score,
// the rating table, local storage and the game's log file, and across a restart.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { By, Origin } from "selenium-webdriver";
import ts from "typescript";
import { repoRoot, startProgram, test, waitForPage } from "./harness.mjs";
import createEngine from "../rules/generated/engine.mjs";

const engine = await createEngine();

// The board's geometry as the page computes it, compiled from its source.
const geometrySource = readFileSync(path.join(repoRoot, "frontend/board/geometry.ts"), "utf8");
const geometry = await import(
  `data:text/javascript;base64,${Buffer.from(
    ts.transpileModule(geometrySource, {
      compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
    }).outputText,
  ).toString("base64")}`
);

const WHITE_BAR = -1;
const WHITE_OFF = -1;

function firstTurnMove(pos, dice) {
  // The engine's strongest choice keeps the game short against the easy level.
  const bytes = engine.chooseTurnBytes(pos, 0, dice, "short", "hard", Math.random);
  return bytes.length > 0 && bytes[0] > 0 ? { from: bytes[1], to: bytes[2], die: bytes[3] } : null;
}

async function boardView(driver) {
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

const diceOf = (view) => (view.dice === "" ? [] : view.dice.split(",").map(Number));

// A real pointer click at a spot of the board, placed by the page's geometry.
async function clickBoard(driver, spot) {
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

const fromSpot = (move) => (move.from === WHITE_BAR ? { kind: "bar" } : { kind: "point", index: move.from });
const toSpot = (move) => (move.to === WHITE_OFF ? { kind: "off" } : { kind: "point", index: move.to });

async function waitFor(driver, condition, what, timeout = 30000) {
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

const playerToMove = (view) =>
  !view.overlay && view.dot === "dot" && view.dice !== "" && /^(Ваш ход|Ход отменён|Эта шашка)/.test(view.status);

/** Selects the move's checker and clicks its target; returns the view after the landing. */
async function playMove(driver, move) {
  await clickBoard(driver, fromSpot(move));
  const selected = await boardView(driver);
  assert.equal(selected.selected, String(move.from));
  assert.ok(selected.targets.split(",").includes(String(move.to)), `${move.to} in ${selected.targets}`);
  await clickBoard(driver, toSpot(move));
  return waitFor(driver, (view) => view.selected === "" && view.state !== selected.state, "the move's landing", 5000);
}

/** The rating table's rows, opened from the main menu and closed again. */
async function ratingRows(driver) {
  await driver.findElement(By.css('.menu-item[data-goto="rating"]')).click();
  const rows = await driver.executeScript(
    `return [...document.querySelectorAll("#rating-body tr")].map((r) => [...r.children].map((c) => c.textContent));`,
  );
  await driver.findElement(By.css('#screen-rating [data-goto="menu"]')).click();
  return rows;
}

// Replays the log's moves on the engine and returns the position they reach.
function replayLog(lines, skipMoveLines) {
  let pos = engine.initialPosition("short");
  let dice = [];
  let side = 0;
  let skipped = 0;
  const place = (text, sideIndex) => (text === "бар" || text === "выброс" ? sideIndex : Number(text.slice(0, -"-й пункт".length)) - 1);
  for (const line of lines) {
    const roll = /^(белые|чёрные) бросают: (\d) и (\d)( \(дубль\))?$/.exec(line);
    if (roll) {
      side = roll[1] === "белые" ? 0 : 1;
      const [a, b] = [Number(roll[2]), Number(roll[3])];
      dice = roll[4] ? [a, a, a, a] : [a, b];
      assert.equal(a === b, Boolean(roll[4]), line);
      continue;
    }
    const move = /^(белые|чёрные): (.+) → (.+) \(кубик (\d)\)$/.exec(line);
    if (!move) continue;
    assert.equal(move[1], side === 0 ? "белые" : "чёрные", line);
    if (skipped < skipMoveLines) {
      skipped += 1;
      continue;
    }
    const sideIndex = side === 0 ? -1 : 24;
    const die = Number(move[4]);
    const used = dice.indexOf(die);
    assert.ok(used >= 0, `${line}: die ${die} not in ${dice}`);
    dice.splice(used, 1);
    pos = engine.applyMove(pos, side, { from: place(move[2], sideIndex), to: place(move[3], sideIndex), die });
  }
  return pos;
}

test(
  "a whole game against the easy computer, from the main menu to the result and its records",
  async () => {
    let program = await startProgram();
    try {
      let { driver } = program;
      await waitForPage(driver);
      await driver.findElement(By.css('.menu-item[data-goto="settings"]')).click();
      const nick = await driver.findElement(By.id("set-nick"));
      await nick.clear();
      await nick.sendKeys("Тестер");
      await driver.findElement(By.id("set-save")).click();

      await driver.findElement(By.css('.menu-item[data-goto="single"]')).click();
      await driver.findElement(By.css('[data-variant="short"]')).click();
      await driver.findElement(By.css('#rules-difficulty [data-difficulty="easy"]')).click();
      await driver.findElement(By.id("rules-action")).click();
      const started = Date.now();

      let view = await waitFor(driver, playerToMove, "the first roll");
      const start = engine.initialPosition("short");
      assert.deepEqual(JSON.parse(view.state), start);
      const firstDice = diceOf(view);

      // Undo inside the first turn: the move goes back with its die.
      const firstMove = firstTurnMove(start, firstDice);
      view = await playMove(driver, firstMove);
      assert.deepEqual(JSON.parse(view.state), engine.applyMove(start, 0, firstMove));
      await driver.findElement(By.id("undo")).click();
      view = await boardView(driver);
      assert.deepEqual([JSON.parse(view.state), diceOf(view), view.status], [start, firstDice, "Ход отменён"]);

      let playerMoves = 0;
      for (;;) {
        view = await waitFor(driver, (v) => v.overlay || playerToMove(v), "the player's turn or the result", 60000);
        if (view.overlay) break;
        const pos = JSON.parse(view.state);
        const move = firstTurnMove(pos, diceOf(view));
        assert.ok(move, `a move for ${view.dice} in ${view.state}`);
        const landed = await playMove(driver, move);
        assert.deepEqual(JSON.parse(landed.state), engine.applyMove(pos, 0, move));
        playerMoves += 1;
      }
      const finalState = JSON.parse(view.state);
      const won = finalState.off[0] === 15;
      const seconds = Math.round((Date.now() - started) / 1000);
      console.log(`     the game took ${seconds} s, ${playerMoves} moves of the player, ${won ? "won" : "lost"}`);
      assert.ok(won || finalState.off[1] === 15, view.state);
      const title = await driver.findElement(By.id("overlay-title")).getText();
      assert.equal(title, won ? "Вы победили!" : "Победил компьютер");
      assert.equal(
        await driver.findElement(By.id("overlay-sub")).getText(),
        `Победа ${won ? "белые" : "чёрные"} в партии «короткие сельвары»`,
      );
      assert.equal(await driver.findElement(By.id("overlay-btn")).isDisplayed(), true);
      const scoreText = won ? "Счёт: вы 1 — 0 ИИ" : "Счёт: вы 0 — 1 ИИ";
      assert.equal(await driver.findElement(By.id("score")).getText(), scoreText);

      await driver.findElement(By.id("overlay-menu-btn")).click();
      const ratingRow = ["Одиночные — короткие", "1", won ? "1" : "0", won ? "0" : "1", "—"];
      assert.deepEqual((await ratingRows(driver))[0], ratingRow);
      const stored = await driver.executeScript(
        `return [localStorage.getItem("quintor-score"), localStorage.getItem("quintor-stats")];`,
      );
      assert.deepEqual(JSON.parse(stored[0]), { white: won ? 1 : 0, black: won ? 0 : 1 });
      assert.deepEqual(JSON.parse(stored[1]).short, { w: won ? 1 : 0, l: won ? 0 : 1 });

      const logDirectory = path.join(program.home, ".local/share/com.quintor.app");
      const logFiles = readdirSync(logDirectory).filter((name) => /^selvary-.*\.log$/.test(name));
      assert.equal(logFiles.length, 1, logFiles.join(" "));
      const logText = readFileSync(path.join(logDirectory, logFiles[0]), "utf8");
      assert.ok(logText.endsWith("\n"));
      const lines = logText
        .slice(0, -1)
        .split("\n")
        .map((line) => {
          assert.match(line, /^\[\d\d:\d\d:\d\d\] /);
          return line.slice(11);
        });
      assert.equal(lines[0], "Партия: короткие сельвары. Игрок: Тестер, компьютер — чёрные (easy)");
      assert.equal(lines[1], `белые бросают: ${firstDice[0]} и ${firstDice[1]}${firstDice.length === 4 ? " (дубль)" : ""}`);
      assert.equal(lines.at(-1), `Победа ${won ? "белые" : "чёрные"}`);
      for (const line of lines.slice(1, -1)) {
        assert.match(line, /^((белые|чёрные) бросают: \d и \d( \(дубль\))?|(белые|чёрные): .+ → .+ \(кубик \d\)|У (вас|чёрные) нет ходов — ход переходит)$/);
      }
      // The move taken back stays logged; without it the log's moves reach the final position.
      assert.deepEqual(replayLog(lines, 1), finalState);

      program = await program.restart();
      driver = program.driver;
      await waitForPage(driver);
      assert.equal(await driver.findElement(By.id("score")).getText(), scoreText);
      assert.equal(await driver.findElement(By.id("menu-nick")).getText(), "Тестер");
      assert.deepEqual((await ratingRows(driver))[0], ratingRow);
      await driver.findElement(By.css('.menu-item[data-goto="single"]')).click();
      await driver.findElement(By.css('[data-variant="short"]')).click();
      const level = await driver.executeScript(
        `return [...document.querySelectorAll("#rules-difficulty .active")].map((b) => b.dataset.difficulty);`,
      );
      assert.deepEqual(level, ["easy"]);
    } finally {
      await program.stop();
    }
  },
  { timeoutMs: 15 * 60 * 1000 },
);
