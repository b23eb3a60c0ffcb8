// Network play up to the start of a match, in the real program against the real
// game server on a loopback port: the server row, the lobby, the waiting room,
// and an account registered, confirmed and kept across a restart.
import assert from "node:assert/strict";
import { By, Key } from "selenium-webdriver";
import { startGameServer } from "./game-server.mjs";
import { inPage, loadShellModule, startProgram, test, waitForStartUp } from "./harness.mjs";
import { NetPlayer } from "./net-player.mjs";
import { answerDialog, click, createInProgram, textOf, waitForDialog, waitForText } from "./page-text.mjs";
import { movePointer, screenshot } from "./screen-grab.mjs";

const WAIT_MS = 15000;
// Where the pointer rests between tests: the far corner of the test display, away from every window.
const SCREEN_CORNER = { x: 1919, y: 1199 };

async function startAgainst(server) {
  const program = await startProgram({ env: { SELVARY_SERVER_URL: server.baseUrl } });
  await waitForStartUp(program.driver);
  return program;
}

// A fresh server, a scripted player logged in as a guest, and the program pointed at the server;
// `body` may replace the program (a restart) through `session.program`.
async function withServerAndProgram(body) {
  const server = await startGameServer();
  const session = { server, robot: new NetPlayer(server.baseUrl), program: null };
  try {
    await session.robot.guestLogin("Робот");
    session.program = await startAgainst(server);
    await body(session);
  } finally {
    if (session.program) {
      await forgetToken(session.program.driver).catch(() => {});
      await session.program.stop();
    }
    await server.stop();
  }
}

// The Secret Service lives as long as the whole run: no test leaves a token there for the next.
async function forgetToken(driver) {
  await loadShellModule(driver);
  const result = await inPage(driver, "await shell.deleteCredential('qnt-token')");
  assert.ok(result.ok, JSON.stringify(result.value));
}

async function storedToken(driver) {
  await loadShellModule(driver);
  const result = await inPage(driver, "return await shell.readCredential('qnt-token')");
  assert.ok(result.ok, JSON.stringify(result.value));
  return result.value;
}

async function serverRow(driver) {
  return driver.executeScript(`const row = document.getElementById("menu-server"); return [row.textContent, row.className];`);
}

async function showMenuAgain(driver) {
  await click(driver, '[data-goto="rating"]');
  await click(driver, '#screen-rating [data-goto="menu"]');
}

const lobbyRows = (driver) =>
  driver.executeScript(
    `return [...document.querySelectorAll("#lobby-list .lobby-row")].map((row) =>
       [row.querySelector(".lobby-nick").textContent, row.querySelector(".lobby-st").textContent]);`,
  );

const activeScreenId = (driver) => driver.executeScript(`return document.querySelector(".screen.active").id`);

// How far the creator's state stands from the nick in the first lobby row, in pixels.
const nickToStateGap = (driver) =>
  driver.executeScript(
    `const row = document.querySelector("#lobby-list .lobby-row");
     return row.querySelector(".lobby-st").getBoundingClientRect().left - row.querySelector(".lobby-nick").getBoundingClientRect().right;`,
  );

// How the first lobby row's rules text stands in it: its share of the row's width, its lines, its alignment.
const rulesLayout = (driver) =>
  driver.executeScript(
    `const row = document.querySelector("#lobby-list .lobby-row");
     const rules = row.querySelector(".lobby-rules");
     const style = getComputedStyle(rules);
     return { share: rules.getBoundingClientRect().width / row.getBoundingClientRect().width,
              lines: Math.round(rules.getBoundingClientRect().height / (parseFloat(style.lineHeight) || 1.2 * parseFloat(style.fontSize))),
              align: style.textAlign };`,
  );

// The focused element and its outline, once Tab has moved the focus onto a button. Only a window
// with the keyboard focus shows a focused element as such: the pointer is over it meanwhile.
async function tabToButton(driver) {
  const { x, y } = await driver.manage().window().getRect();
  await movePointer(x + 20, y + 20);
  try {
    await driver.wait(() => driver.executeScript("return document.hasFocus()"), WAIT_MS, "the window has the focus");
    for (let i = 0; i < 12; i++) {
      await driver.actions().sendKeys(Key.TAB).perform();
      const focused = await driver.executeScript(
        `const a = document.activeElement;
         const style = getComputedStyle(a);
         return { tag: a.tagName, text: a.textContent, outline: [style.outlineStyle, style.outlineWidth] };`,
      );
      if (focused.tag === "BUTTON") return focused;
    }
    assert.fail("Tab reached no button");
  } finally {
    await movePointer(SCREEN_CORNER.x, SCREEN_CORNER.y);
  }
}

const opacityOf = (driver, id) => driver.executeScript(`return getComputedStyle(document.getElementById(arguments[0])).opacity`, id);

const menuLayer = (driver) => driver.executeScript(`return document.getElementById("menu-layer").style.display`);

test("the main menu's server row reads «подключён» with the server up and «не подключён» once it stops", () =>
  withServerAndProgram(async ({ server, program: { driver } }) => {
    await driver.wait(async () => (await serverRow(driver))[0] !== "проверка…", WAIT_MS);
    assert.deepEqual(await serverRow(driver), ["подключён", "st-value st-on"]);
    await server.stop();
    await showMenuAgain(driver);
    await driver.wait(async () => (await serverRow(driver))[0] !== "проверка…", WAIT_MS);
    assert.deepEqual(await serverRow(driver), ["не подключён", "st-value st-off"]);
  }));

test("a guest joins a game from the lobby, confirms, and the match starts", () =>
  withServerAndProgram(async ({ robot, program: { driver } }) => {
    const created = await robot.create("short");
    await click(driver, '[data-goto="net-type"]');
    await click(driver, '[data-net-variant="short"]');
    await driver.wait(async () => (await lobbyRows(driver)).length > 0, WAIT_MS, "the lobby lists the game");
    assert.deepEqual(await lobbyRows(driver), [["Робот", "готов"]]);
    assert.ok((await nickToStateGap(driver)) >= 4, "the nick and the state read as two words");
    const rules = await rulesLayout(driver);
    assert.ok(rules.share > 0.8 && rules.lines <= 5 && rules.align === "left", `the rules text has the row's width: ${JSON.stringify(rules)}`);
    const focused = await tabToButton(driver);
    assert.deepEqual(focused.outline, ["solid", "2px"], `the focus ring on «${focused.text}»`);
    assert.match(await storedToken(driver), /\S/, "the guest login's token is in the credential store");

    await click(driver, "#lobby-list .lobby-row button");
    await waitForText(driver, "rules-mode", "Сетевая игра — вы присоединяетесь");
    assert.match(await textOf(driver, "rules-text"), /Правила партии \(заданы соперником\): Розыгрыш первого хода: /);
    await click(driver, "#rules-action");
    await waitForText(driver, "wait-text", /^Противник найден: Робот\. Правила партии: /);
    await driver.wait(async () => (await robot.status(created.id)).waiting?.ready_me === false, WAIT_MS);
    await waitForText(driver, "wait-start", "Ожидаем подтверждения соперника…");
    assert.ok(Number(await opacityOf(driver, "wait-start")) <= 0.5, "the disabled «Начать игру» looks disabled");
    assert.equal(await opacityOf(driver, "wait-cancel"), "1");

    const reply = await robot.ready(created.id);
    assert.ok(reply.match, "the second confirmation starts the match");
    await driver.wait(async () => (await menuLayer(driver)) === "none", WAIT_MS, "the match is entered");
    const score = await driver.executeScript(`const rect = document.getElementById("score").getBoundingClientRect(); return [rect.width, rect.height];`);
    assert.deepEqual(score, [0, 0], "no empty score capsule in the top bar");
  }));

test("a game cancelled before the join: the page's own message over the lobby, and the lobby refreshed once it is closed", () =>
  withServerAndProgram(async ({ robot, program: { driver } }) => {
    const created = await robot.create("short");
    await click(driver, '[data-goto="net-type"]');
    await click(driver, '[data-net-variant="short"]');
    await driver.wait(async () => (await lobbyRows(driver)).length > 0, WAIT_MS, "the lobby lists the game");
    await robot.cancel(created.id);

    await click(driver, "#lobby-list .lobby-row button");
    const told = await waitForDialog(driver);
    assert.match(told.text, /^Не удалось присоединиться: \S/);
    assert.deepEqual([told.title, told.buttons], ["", ["Закрыть"]]);
    await screenshot(driver, "dialog-join-failed-570x660");
    await answerDialog(driver, "Закрыть");
    await waitForText(driver, "lobby-list", /^Сейчас нет активных запросов/);
    assert.equal(await activeScreenId(driver), "screen-lobby");
  }));

test("the program creates a game, the scripted player joins, and both confirm", () =>
  withServerAndProgram(async ({ robot, program: { driver } }) => {
    await createInProgram(driver, "long");
    assert.match(await textOf(driver, "wait-ttl"), /^Время ожидания: \d+:\d\d$/);

    const [entry] = await robot.list("long");
    await robot.join(entry.id);
    await waitForText(driver, "wait-text", /^Противник найден: Робот\. /);
    await driver.wait(() => driver.findElement(By.id("wait-start")).isEnabled(), WAIT_MS, "«Начать игру» is offered");
    await robot.ready(entry.id);
    await click(driver, "#wait-start");
    await driver.wait(async () => (await menuLayer(driver)) === "none", WAIT_MS, "the match is entered");
  }));

test(
  "registration, the confirmation link, login, the account rows, and the token kept across a restart",
  () =>
    withServerAndProgram(async (session) => {
      const { server, robot } = session;
      let { driver } = session.program;
      await click(driver, '[data-goto="settings"]');
      await driver.findElement(By.id("set-nick")).clear();
      await driver.findElement(By.id("set-nick")).sendKeys("Аня");
      await click(driver, "#set-save");
      await click(driver, '[data-goto="settings"]');
      await driver.findElement(By.id("acc-email")).sendKeys("  anya@example.org ");
      await driver.findElement(By.id("acc-pass")).sendKeys("пароль-длинный");
      await click(driver, "#acc-register");
      await waitForText(driver, "acc-hint", /^\S.* Проверьте почту и подтвердите email\.$/);
      assert.equal(await textOf(driver, "acc-status"), "не привязан");

      const [link] = server.confirmationLinks();
      assert.ok(link, "the server wrote a confirmation message");
      assert.ok((await fetch(link)).ok, `the confirmation link ${link} opens its page`);
      const confirmed = await fetch(link, { method: "POST", body: new URLSearchParams({ password: "пароль-длинный" }) });
      assert.ok(confirmed.ok, `the password sent from ${link} confirms the address`);

      await click(driver, "#acc-login");
      await waitForText(driver, "acc-hint", "Вход выполнен");
      assert.equal(await textOf(driver, "acc-status"), "зарегистрирован: Аня");
      await click(driver, '#screen-settings [data-goto="menu"]');
      const accountRow = () =>
        driver.executeScript(`const row = document.getElementById("menu-account"); return [row.textContent, row.className];`);
      assert.deepEqual(await accountRow(), ["Аня", "st-value st-on"]);
      const token = await storedToken(driver);
      assert.match(token, /\S/);

      session.program = await session.program.restart();
      driver = session.program.driver;
      await waitForStartUp(driver);
      assert.deepEqual(await accountRow(), ["Аня", "st-value st-on"]);
      assert.equal(await storedToken(driver), token);
      assert.equal(await driver.executeScript(`return localStorage.getItem("qnt-token")`), null);

      // the kept token is the registered account's: a game created with it bears its nick
      await createInProgram(driver, "short");
      assert.deepEqual((await robot.list("short")).map((entry) => entry.creator_nick), ["Аня"]);
      await click(driver, "#wait-cancel");
      await click(driver, '#screen-lobby [data-goto="net-type"]');
      await click(driver, '#screen-net-type [data-goto="menu"]');

      await click(driver, '[data-goto="settings"]');
      await click(driver, "#acc-logout");
      assert.equal(await textOf(driver, "acc-status"), "не привязан");
      await driver.wait(async () => (await storedToken(driver)) === null, WAIT_MS, "the logout clears the store");
    }),
  { timeoutMs: 180000 },
);
