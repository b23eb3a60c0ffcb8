// The page in the real program: the main menu, moving between screens, the
// board under the menu layer, the canvas's backing store, and the layout at the
// window sizes a player meets.
import assert from "node:assert/strict";
import { By, Key } from "selenium-webdriver";
import {
  boardView,
  clickBoard,
  diceOf,
  firstTurnMove,
  fromSpot,
  geometry,
  playMove,
  playerToMove,
  toSpot,
  waitFor,
} from "./board-play.mjs";
import { unusedServerUrl } from "./game-server.mjs";
import { startProgram, test, waitForStartUp } from "./harness.mjs";
import { screenshot } from "./screen-grab.mjs";

async function withProgram(body, options) {
  const program = await startProgram(options);
  try {
    await waitForStartUp(program.driver);
    await body(program.driver);
  } finally {
    await program.stop();
  }
}

function activeScreen(driver) {
  return driver.executeScript(
    `const active = [...document.querySelectorAll(".screen.active")].map((s) => s.id);
     return [active.join(" "), document.getElementById("menu-layer").style.display];`,
  );
}

async function click(driver, css) {
  await driver.findElement(By.css(css)).click();
}

async function expectScreen(driver, name) {
  assert.deepEqual(await activeScreen(driver), [`screen-${name}`, "block"]);
}

// Waits past the resize timer for the canvas to follow its client size.
async function backingStore(driver) {
  await driver.sleep(200);
  return driver.executeScript(
    `const c = document.getElementById("board");
     const ratio = window.devicePixelRatio || 1;
     return { width: c.width, height: c.height,
              expectedWidth: Math.round(c.clientWidth * ratio), expectedHeight: Math.round(c.clientHeight * ratio),
              clientWidth: c.clientWidth };`,
  );
}

// With no game server at its address, the server row ends at "не подключён" once the check has answered.
test("the main menu shows its four status rows at start", async () =>
  withProgram(async (driver) => {
    await expectScreen(driver, "menu");
    await driver.wait(
      async () => (await driver.findElement(By.id("menu-server")).getText()) !== "проверка…",
      10000,
    );
    const rows = await driver.executeScript(
      `return [...document.querySelectorAll(".menu-status .st-row")].map((row) =>
         [row.children[0].textContent, row.children[1].textContent, row.children[1].className]);`,
    );
    assert.deepEqual(rows[0], ["Ник", "Игрок", "st-value"]);
    assert.deepEqual(rows[1], ["Сервер", "не подключён", "st-value st-off"]);
    assert.deepEqual(rows[2], ["Аккаунт", "не привязан", "st-value st-off"]);
    assert.deepEqual(rows[3], ["Версия", "0.1.0 (сборка 2026-09-18)", "st-value"]);
    assert.equal(await driver.findElement(By.id("score")).getText(), "Счёт: вы 0 — 0 ИИ");
    await screenshot(driver, "menu-570x660");
  }, { env: { SELVARY_SERVER_URL: await unusedServerUrl() } }));

test("every screen reachable from the menu leads back", () =>
  withProgram(async (driver) => {
    for (const target of ["single", "net-type", "settings", "rating"]) {
      await click(driver, `.menu-item[data-goto="${target}"]`);
      await expectScreen(driver, target);
      await click(driver, `#screen-${target} [data-goto="menu"]`);
      await expectScreen(driver, "menu");
    }

    await click(driver, '.menu-item[data-goto="single"]');
    for (const [variant, title] of [
      ["long", "Правила — длинные сельвары"],
      ["short", "Правила — короткие сельвары"],
    ]) {
      await click(driver, `[data-variant="${variant}"]`);
      await expectScreen(driver, "rules");
      assert.equal(await driver.findElement(By.id("rules-title")).getText(), title);
      await click(driver, "#screen-rules [data-goto-back]");
      await expectScreen(driver, "single");
    }
    await click(driver, '#screen-single [data-goto="menu"]');

    await click(driver, '.menu-item[data-goto="net-type"]');
    await click(driver, '[data-net-variant="long"]');
    await expectScreen(driver, "lobby");
    assert.equal(await driver.findElement(By.id("lobby-title")).getText(), "Игра по сети — длинные сельвары");
    await click(driver, '#screen-lobby [data-goto="net-type"]');
    await expectScreen(driver, "net-type");
    await click(driver, '#screen-net-type [data-goto="menu"]');

    await click(driver, '.menu-item[data-goto="single"]');
    await click(driver, '[data-variant="short"]');
    await click(driver, "#rules-action");
    assert.deepEqual(await activeScreen(driver), ["screen-rules", "none"]);
    await click(driver, "#menu-btn");
    await expectScreen(driver, "menu");

    await click(driver, '.menu-item[data-goto="settings"]');
    const nick = await driver.findElement(By.id("set-nick"));
    await nick.clear();
    await nick.sendKeys("Тестер");
    await click(driver, "#set-save");
    await expectScreen(driver, "menu");
    assert.equal(await driver.findElement(By.id("menu-nick")).getText(), "Тестер");
  }));

test("the level chosen on the rules screen and the settings survive a restart", async () => {
  let program = await startProgram();
  try {
    let driver = program.driver;
    await waitForStartUp(driver);
    await click(driver, '.menu-item[data-goto="settings"]');
    const nick = await driver.findElement(By.id("set-nick"));
    await nick.clear();
    await nick.sendKeys("Аня");
    await click(driver, "#set-save");
    await click(driver, '.menu-item[data-goto="single"]');
    await click(driver, '[data-variant="short"]');
    await click(driver, '#rules-difficulty [data-difficulty="hard"]');

    program = await program.restart();
    driver = program.driver;
    await waitForStartUp(driver);
    assert.equal(await driver.findElement(By.id("menu-nick")).getText(), "Аня");
    await click(driver, '.menu-item[data-goto="single"]');
    await click(driver, '[data-variant="long"]');
    const active = await driver.executeScript(
      `return [...document.querySelectorAll("#rules-difficulty .active")].map((b) => b.dataset.difficulty);`,
    );
    assert.deepEqual(active, ["hard"]);
  } finally {
    await program.stop();
  }
});

test("the board is drawn under the menu layer and follows the window's size", () =>
  withProgram(async (driver) => {
    const drawn = await driver.executeScript(
      `const c = document.getElementById("board");
       const layer = document.getElementById("menu-layer");
       const pixel = c.getContext("2d").getImageData(Math.floor(c.width / 2), Math.floor(c.height / 2), 1, 1).data;
       return { state: c.dataset.state, dice: c.dataset.dice, alpha: pixel[3],
                covered: document.elementFromPoint(c.getBoundingClientRect().left + 20, c.getBoundingClientRect().top + 20) !== c,
                layerZ: getComputedStyle(layer).zIndex };`,
    );
    assert.equal(drawn.state, '{"points":[-2,0,0,0,0,5,0,3,0,0,0,-5,5,0,0,0,-3,0,-5,0,0,0,0,2],"bar":[0,0],"off":[0,0]}');
    assert.equal(drawn.dice, "");
    assert.equal(drawn.alpha, 255);
    assert.ok(drawn.covered);

    let store = await backingStore(driver);
    assert.deepEqual([store.width, store.height], [store.expectedWidth, store.expectedHeight]);

    await click(driver, '.menu-item[data-goto="single"]');
    await click(driver, '[data-variant="short"]');
    await click(driver, "#rules-action");
    assert.deepEqual(await activeScreen(driver), ["screen-rules", "none"]);
    await screenshot(driver, "board-570x660");

    await driver.manage().window().setRect({ width: 1200, height: 960 });
    store = await backingStore(driver);
    assert.ok(store.clientWidth > 1000, `client width ${store.clientWidth}`);
    assert.deepEqual([store.width, store.height], [store.expectedWidth, store.expectedHeight]);
    await screenshot(driver, "board-1200x960");
  }));

// Sizes a player meets: the smallest the window allows, the size it opens at, a large screen.
const SIZES = [
  [460, 580],
  [570, 660],
  [1920, 1080],
];

async function setWindowSize(driver, width, height) {
  await driver.manage().window().setRect({ width, height });
  await driver.wait(
    async () => (await driver.executeScript("return [innerWidth, innerHeight]")).join() === `${width},${height}`,
    5000,
    `the page at ${width} by ${height}`,
  );
}

async function startShortGame(driver) {
  await click(driver, '.menu-item[data-goto="single"]');
  await click(driver, '[data-variant="short"]');
  await click(driver, "#rules-action");
  return waitFor(driver, playerToMove, "the player's first roll");
}

// Every shown top-bar control's box, and the window's size.
function topBarControls(driver) {
  return driver.executeScript(
    `return { inner: [innerWidth, innerHeight],
              controls: [...document.querySelectorAll(".topbar button")].filter((b) => b.getClientRects().length > 0)
                .map((b) => { const r = b.getBoundingClientRect();
                              return { id: b.id, left: r.left, right: r.right, top: r.top, bottom: r.bottom }; }) };`,
  );
}

function assertControlsInside({ inner, controls }, arrangement) {
  assert.ok(controls.length >= 2, `${arrangement}: ${JSON.stringify(controls)}`);
  for (const c of controls) {
    const inside = c.left >= 0 && c.top >= 0 && c.right <= inner[0] && c.bottom <= inner[1];
    assert.ok(inside, `${arrangement}: ${JSON.stringify(c)} in ${inner}`);
  }
}

// Whether the status line shows the whole of a text, the bar's text left as it was.
function statusFits(driver, text) {
  return driver.executeScript(
    `const status = document.getElementById("status");
     const shown = status.textContent;
     if (arguments[0] !== null) status.textContent = arguments[0];
     const fits = { text: status.textContent, scrollWidth: status.scrollWidth, clientWidth: status.clientWidth };
     status.textContent = shown;
     return fits;`,
    text,
  );
}

// The longest roll texts of both sides, and the other status texts of a game.
const STATUS_TEXTS = [
  "Ваш ход. Выпало: 6 и 6 (дубль)",
  "Компьютер бросает кубики…",
  "Компьютер: выпало 6 и 6 (дубль)",
  "У чёрные нет ходов — ход переходит",
  "Эта шашка не может ходить",
  "Ход отменён",
];

// The rating table against its card: both boxes, and any cell or layer whose content overflows.
function ratingFit(driver) {
  return driver.executeScript(
    `const box = (e) => { const r = e.getBoundingClientRect(); return { left: r.left, right: r.right }; };
     const layer = document.getElementById("menu-layer");
     const cells = [...document.querySelectorAll(".rating-table th, .rating-table td")];
     return { card: box(document.querySelector("#screen-rating .menu-shell")),
              table: box(document.querySelector(".rating-table")),
              cut: cells.filter((c) => c.scrollWidth > c.clientWidth).map((c) => c.textContent),
              layerScrolls: layer.scrollWidth > layer.clientWidth, cells: cells.length };`,
  );
}

// Two animation frames, so what changed in the layout has been observed and drawn.
function afterFrames(driver) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     requestAnimationFrame(() => requestAnimationFrame(() => done()));`,
  );
}

async function storeInStep(driver, what) {
  await afterFrames(driver);
  const store = await driver.executeScript(
    `const c = document.getElementById("board");
     const ratio = window.devicePixelRatio || 1;
     return { store: [c.width, c.height], expected: [Math.round(c.clientWidth * ratio), Math.round(c.clientHeight * ratio)] };`,
  );
  assert.deepEqual(store.store, store.expected, what);
}

test("at every window size the top-bar controls, the status texts, the canvas and the rating table fit", () =>
  withProgram(async (driver) => {
    for (const [width, height] of SIZES) {
      const size = `${width}x${height}`;
      await setWindowSize(driver, width, height);

      await click(driver, '.menu-item[data-goto="rating"]');
      const rating = await ratingFit(driver);
      assert.equal(rating.cells, 25, size);
      const inCard = rating.table.left >= rating.card.left && rating.table.right <= rating.card.right;
      assert.ok(inCard, `${size}: ${JSON.stringify(rating)}`);
      assert.deepEqual(rating.cut, [], size);
      assert.equal(rating.layerScrolls, false, size);
      await screenshot(driver, `rating-${size}`);
      await click(driver, '#screen-rating [data-goto="menu"]');

      const view = await startShortGame(driver);
      assertControlsInside(await topBarControls(driver), `${size}, single player`);
      // a network match shows "Сдаться" where undo stood
      await driver.executeScript(
        `document.getElementById("undo").style.display = "none"; document.getElementById("resign-btn").style.display = "";`,
      );
      assertControlsInside(await topBarControls(driver), `${size}, network match`);
      await driver.executeScript(
        `document.getElementById("undo").style.display = ""; document.getElementById("resign-btn").style.display = "none";`,
      );

      for (const text of [null, ...STATUS_TEXTS]) {
        const fit = await statusFits(driver, text);
        assert.ok(fit.scrollWidth <= fit.clientWidth, `${size}: "${fit.text}" ${fit.scrollWidth} > ${fit.clientWidth}`);
      }
      assert.match((await statusFits(driver, null)).text, /^Ваш ход\. Выпало: /, view.status);
      await storeInStep(driver, `${size}, in a game`);
      await screenshot(driver, `board-${size}`);
      await click(driver, "#menu-btn");
    }
  }));

test("the canvas store follows the status bar's height, not only the window's size", () =>
  withProgram(async (driver) => {
    const barHeight = () => driver.executeScript(`return document.querySelector(".statusbar").offsetHeight;`);
    const emptyBar = await barHeight();
    await storeInStep(driver, "at start, the status empty");
    await startShortGame(driver);
    assert.notEqual(await barHeight(), emptyBar, "the status bar's height follows its text");
    await storeInStep(driver, "after the first status text");
    await driver.executeScript(`document.getElementById("status").textContent = "";`);
    assert.equal(await barHeight(), emptyBar);
    await storeInStep(driver, "after the status is emptied");
  }));

// A burst of resize events, as from dragging the window's edge, that keeps the
// page's resize timer waiting until the next frame sample ends it.
function startResizeBurst(driver) {
  return driver.executeScript(`window.__resizeBurst = setInterval(() => window.dispatchEvent(new Event("resize")), 20);`);
}

// Pixels of the board's frame at the given CSS spots, read after the next frame;
// with `untilChangedFrom`, once the board shows another position than that one.
function frameSample(driver, spots, untilChangedFrom = null) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const [spots, untilChangedFrom] = arguments;
     const c = document.getElementById("board");
     const ratio = window.devicePixelRatio || 1;
     const sample = () => {
       const context = c.getContext("2d");
       const pixels = spots.map(([x, y]) => [...context.getImageData(Math.round(x * ratio), Math.round(y * ratio), 1, 1).data]);
       clearInterval(window.__resizeBurst);
       done({ state: c.dataset.state, store: [c.width, c.height],
              client: [Math.round(c.clientWidth * ratio), Math.round(c.clientHeight * ratio)], pixels });
     };
     const afterNextFrame = () => requestAnimationFrame(() => setTimeout(sample, 0));
     const waitForChange = () => (c.dataset.state === untilChangedFrom ? setTimeout(waitForChange, 10) : afterNextFrame());
     waitForChange();`,
    spots,
    untilChangedFrom,
  );
}

test("a window resize during a checker flight keeps the drawing laid out for the canvas store", () =>
  withProgram(async (driver) => {
    await setWindowSize(driver, 570, 660);
    await startShortGame(driver);
    await storeInStep(driver, "before the flight");
    const view = await boardView(driver);
    const layout = geometry.layoutForCanvas(view);
    // the frame's four sides, away from the flight and the dice
    const spots = [
      [layout.x - 7, layout.y + layout.h / 2],
      [layout.x + layout.w + 7, layout.y + layout.h / 2],
      [layout.x + layout.w / 4, layout.y - 7],
      [layout.x + layout.w / 4, layout.y + layout.h + 7],
    ];
    const before = await frameSample(driver, spots);
    const move = firstTurnMove(JSON.parse(view.state), diceOf(view));
    await clickBoard(driver, fromSpot(move));
    await startResizeBurst(driver);
    await clickBoard(driver, toSpot(move));
    await driver.manage().window().setRect({ width: 1920, height: 1080 });
    // the rest of the flight and the landing are drawn while the store waits
    const landed = await frameSample(driver, spots, view.state);
    assert.deepEqual(landed.store, before.store, "the store waits for the quiet period");
    assert.notDeepEqual(landed.client, landed.store);
    for (const [i, pixel] of landed.pixels.entries()) {
      const near = pixel.every((channel, c) => Math.abs(channel - before.pixels[i][c]) <= 8);
      assert.ok(near, `frame spot ${spots[i]}: ${pixel} after the resize, ${before.pixels[i]} before`);
    }
    await driver.sleep(200); // past the quiet period that the burst's end started
    await storeInStep(driver, "after the quiet period");
  }));

test("while the menu layer is up no game control takes the focus or a key", () =>
  withProgram(async (driver) => {
    await setWindowSize(driver, 570, 660);
    let view = await startShortGame(driver);
    const move = firstTurnMove(JSON.parse(view.state), diceOf(view));
    view = await playMove(driver, move);
    await click(driver, "#menu-btn");
    await expectScreen(driver, "menu");

    const focused = () =>
      driver.executeScript(
        `const a = document.activeElement;
         return { inLayer: document.getElementById("menu-layer").contains(a), tag: a ? a.tagName : "", id: a ? a.id : "" };`,
      );
    const inGame = (element) => !element.inLayer && element.tag !== "BODY" && element.tag !== "";
    await driver.actions().sendKeys(Key.ENTER).perform();
    for (let i = 0; i < 12; i++) {
      await driver.actions().sendKeys(Key.TAB).perform();
      const element = await focused();
      assert.ok(!inGame(element), `Tab ${i + 1} reached ${element.tag}#${element.id}`);
    }

    for (const id of ["undo", "menu-btn", "board"]) {
      await driver.executeScript(`document.activeElement?.blur(); document.getElementById(arguments[0]).focus();`, id);
      assert.ok(!inGame(await focused()), `${id} took the focus`);
      await driver.actions().sendKeys(Key.ENTER).perform();
    }
    const after = await boardView(driver);
    assert.deepEqual([after.state, after.dice, after.status], [view.state, view.dice, view.status]);
    await expectScreen(driver, "menu");
  }));
