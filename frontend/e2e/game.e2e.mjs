// A whole single-player game in the real program: started from the main menu
// through the rules screen at the easy level, the player's moves made by clicks
// at the board's own geometry, played to the result, then checked in the score,
// the rating table, local storage and the game's log file, and across a restart.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { By } from "selenium-webdriver";
import { boardView, diceOf, engine, firstTurnMove, playerToMove, playMove, waitFor } from "./board-play.mjs";
import { startProgram, test, waitForStartUp } from "./harness.mjs";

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
      await waitForStartUp(driver);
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
      await waitForStartUp(driver);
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
