// The page in the real program: the main menu, moving between screens, the
// board under the menu layer and the canvas's backing store.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { By } from "selenium-webdriver";
import { unusedServerUrl } from "./game-server.mjs";
import { repoRoot, startProgram, test, waitForPage } from "./harness.mjs";
import { grabScreen } from "./screen-grab.mjs";

const artefacts = process.env.SELVARY_E2E_ARTEFACTS ?? path.join(repoRoot, "build/e2e-artefacts");

// The script awaits the engine before it starts, so the document may be
// complete before the start-up has run; its last step draws the board.
async function waitForStartUp(driver) {
  await waitForPage(driver);
  await driver.wait(() => driver.executeScript(`return document.getElementById("board").dataset.state !== undefined`), 10000);
}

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

async function screenshot(driver, name) {
  await driver.sleep(400); // the grab reads the screen, so let the last change paint first
  mkdirSync(artefacts, { recursive: true });
  const { x, y, width, height } = await driver.manage().window().getRect();
  await grabScreen({ x, y, width, height }, path.join(artefacts, `${name}.png`));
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
