// Whole network matches in the real program against the real game server on a
// loopback port, with a scripted player on the other side: a match played to its
// end by clicks, a resignation, a match left and resumed after a restart, a turn
// the server refuses, the server down or silent for a while, and the server's clock shifted
// against the machine's.
import assert from "node:assert/strict";
import http from "node:http";
import { isDeepStrictEqual } from "node:util";
import { By, Origin } from "selenium-webdriver";
import { boardView, diceOf, engine, geometry } from "./board-play.mjs";
import { startGameServer } from "./game-server.mjs";
import { inPage, loadShellModule, startProgram, test, waitForStartUp } from "./harness.mjs";
import { NetPlayer } from "./net-player.mjs";
import { answerDialog, click, createInProgram, textOf, waitForDialog, waitForText } from "./page-text.mjs";
import { screenshot } from "./screen-grab.mjs";

const WAIT_MS = 15000;
const STANDARD_RULES =
  "Розыгрыш первого хода: белые; Куб удвоения: нет; Дубль в длинных (с головы): одна шашка; Лимит времени на ход: нет";
const BAR = [-1, 24];
const OFF = [-1, 24];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Forwards every request to the game server; a turn sent while `holdTurns` is set waits
 * until the test lets it through, so that something can happen on the server meanwhile.
 */
async function startHoldingProxy(target) {
  const to = new URL(target);
  let held = null;
  const proxy = {
    holdTurns() {
      let arrived;
      held = { arrival: new Promise((resolve) => (arrived = resolve)), arrived: () => arrived(), release: null };
      held.released = new Promise((resolve) => (held.release = resolve));
      return held;
    },
  };
  const server = http.createServer((request, response) => {
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", async () => {
      const body = Buffer.concat(chunks);
      const hold = held;
      if (hold && request.method === "POST" && request.url.includes("match.php") && body.includes('"action":"move"')) {
        held = null;
        hold.arrived();
        await hold.released;
      }
      const forwarded = http.request(
        { host: to.hostname, port: to.port, path: request.url, method: request.method, headers: request.headers },
        (answer) => {
          response.writeHead(answer.statusCode, answer.headers);
          answer.pipe(response);
        },
      );
      forwarded.on("error", () => response.destroy());
      forwarded.end(body);
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  proxy.baseUrl = `http://127.0.0.1:${server.address().port}${to.pathname}`;
  proxy.close = () => new Promise((resolve) => server.close(resolve));
  return proxy;
}

// A fresh server (started with `serverOptions`), a scripted player logged in as a guest
// with `nick`, and the program pointed at `url(server)`.
async function withMatchSetting(body, { url = async (server) => server.baseUrl, serverOptions, nick = "Робот" } = {}) {
  const server = await startGameServer(serverOptions);
  const session = { server, robot: new NetPlayer(server.baseUrl), program: null };
  try {
    await session.robot.guestLogin(nick);
    session.program = await startProgram({ env: { SELVARY_SERVER_URL: await url(server, session) } });
    const { driver } = session.program;
    await waitForStartUp(driver);
    await body(session);
  } finally {
    if (session.program) {
      // the keyring outlives this test: the next one starts without this guest's token
      await loadShellModule(session.program.driver)
        .then(() => inPage(session.program.driver, "await shell.deleteCredential('qnt-token')"))
        .catch(() => {});
      await session.program.stop();
    }
    await server.stop();
  }
}

const menuLayer = (driver) => driver.executeScript(`return document.getElementById("menu-layer").style.display`);
const inMatch = (driver) => driver.wait(async () => (await menuLayer(driver)) === "none", WAIT_MS, "the match is entered");

/** The program joins the scripted player's game from the lobby and both confirm; gives the match's id. */
async function joinRobotsGame(driver, robot, variant, nick = "Робот") {
  const created = await robot.create(variant);
  await click(driver, '[data-goto="net-type"]');
  await click(driver, `[data-net-variant="${variant}"]`);
  await driver.wait(
    () => driver.executeScript(`return document.querySelectorAll("#lobby-list .lobby-row button").length === 1`),
    WAIT_MS,
    "the lobby lists the scripted player's game",
  );
  await click(driver, "#lobby-list .lobby-row button");
  await waitForText(driver, "rules-mode", "Сетевая игра — вы присоединяетесь");
  await click(driver, "#rules-action");
  await waitForText(driver, "wait-text", `Противник найден: ${nick}. Правила партии: ${STANDARD_RULES}`);
  const reply = await robot.ready(created.id);
  await inMatch(driver);
  return (reply.match ?? (await robot.status(created.id)).match).id;
}

/** The program creates a game, the scripted player joins, both confirm; gives the match's id. */
async function robotJoinsProgramsGame(driver, robot, variant) {
  await createInProgram(driver, variant);
  const [entry] = await robot.list(variant);
  await robot.join(entry.id);
  await driver.wait(() => driver.findElement(By.id("wait-start")).isEnabled(), WAIT_MS, "«Начать игру» is offered");
  const reply = await robot.ready(entry.id);
  await click(driver, "#wait-start");
  await inMatch(driver);
  return reply.match?.id ?? (await robot.status(entry.id)).match.id;
}

// A real pointer click on an index of the board for `side`: a point, its bar or its tray.
async function clickIndex(driver, index, side, end) {
  const view = await boardView(driver);
  const layout = geometry.layoutForCanvas(view);
  const { x, y } =
    end === "bar" && index === BAR[side]
      ? geometry.flightStartCenter(layout, index, side)
      : geometry.markerCenter(layout, index, side);
  await driver
    .actions({ async: true })
    .move({ origin: Origin.VIEWPORT, x: Math.round(view.left + x), y: Math.round(view.top + y) })
    .click()
    .perform();
}

const shownPosition = (view) => JSON.parse(view.state);
const ownTurn = (view) => /^Ваш ход \(/.test(view.status) && view.dice !== "";

/** The first move of the engine's strongest turn for what the board shows, or null when there is none. */
function strongestMove(view, side, variant) {
  const bytes = engine.chooseTurnBytes(JSON.parse(view.state), side, diceOf(view), variant, "hard", Math.random);
  return bytes.length > 0 && bytes[0] > 0 ? { from: bytes[1], to: bytes[2], die: bytes[3] } : null;
}

/** Plays one move by two clicks and waits for its landing. */
async function clickMove(driver, move, side) {
  const before = await boardView(driver);
  await clickIndex(driver, move.from, side, "bar");
  let selected;
  await driver
    .wait(async () => (selected = await boardView(driver)).selected === String(move.from), 5000)
    .catch(() => assert.fail(`the checker on ${move.from} is not selected: ${JSON.stringify(selected)}`));
  assert.ok(selected.targets.split(",").includes(String(move.to)), `${move.to} in ${selected.targets}`);
  await clickIndex(driver, move.to, side, move.to === OFF[side] ? "off" : "point");
  await driver.wait(
    async () => {
      const view = await boardView(driver);
      return view.selected === "" && view.state !== before.state;
    },
    5000,
    "the move's landing",
  );
}

// Every text the status line shows from now on, also those replaced at once.
async function recordStatusLines(driver) {
  await driver.executeScript(`
    window.__statusLines = [];
    new MutationObserver((records) => {
      for (const record of records) for (const node of record.addedNodes) window.__statusLines.push(node.textContent);
    }).observe(document.getElementById("status"), { childList: true });`);
}

const statusLines = (driver) => driver.executeScript(`return window.__statusLines`);

async function ratingRow(driver, category) {
  await click(driver, "#overlay-menu-btn");
  await click(driver, '[data-goto="rating"]');
  return driver.executeScript(
    `return [...document.querySelectorAll("#rating-body tr")]
       .map((row) => [...row.cells].map((cell) => cell.textContent))
       .find((cells) => cells[0] === arguments[0]);`,
    category,
  );
}

test(
  "a whole match joined from the lobby, played by clicks while the scripted player's turns are replayed, to its result",
  () =>
    withMatchSetting(async ({ robot, program: { driver } }) => {
      const id = await joinRobotsGame(driver, robot, "short");
      const side = 1 - (await robot.match(id)).me;
      let replaysSeen = 0;
      let moves = 0;
      for (;;) {
        const record = await robot.match(id);
        if (record.status === "finished") break;
        if (record.turn !== side) {
          const after = await robot.playTurnIfMine(id);
          // the page shows the opponent's turn move by move: the position after its first move appears on the board
          if (after.last_moves.length >= 2 && replaysSeen < 2) {
            const firstStep = engine.applyMove(after.state_before, 1 - side, after.last_moves[0]);
            await driver.wait(async () => isDeepStrictEqual(shownPosition(await boardView(driver)), firstStep), WAIT_MS, "a replayed move");
            replaysSeen += 1;
          }
          continue;
        }
        const view = await boardView(driver);
        const move = ownTurn(view) ? strongestMove(view, side, "short") : null;
        if (move === null) {
          await sleep(100);
          continue;
        }
        await clickMove(driver, move, side);
        moves += 1;
      }
      assert.ok(replaysSeen > 0, "some turn of the scripted player was replayed move by move");
      const final = await robot.match(id);
      const won = final.winner === side;
      await driver.wait(async () => (await boardView(driver)).overlay, WAIT_MS, "the result overlay");
      assert.equal(await textOf(driver, "status"), won ? "Вы победили!" : "Победил: Робот");
      assert.equal(await textOf(driver, "overlay-title"), won ? "Вы победили!" : "Победил соперник");
      assert.equal(await textOf(driver, "overlay-sub"), won ? "Вы первым вывели все шашки" : "Соперник первым вывел все шашки");
      assert.ok(moves > 10, `the program played ${moves} moves`);
      assert.deepEqual(await ratingRow(driver, "Сетевые — короткие"), ["Сетевые — короткие", "1", won ? "1" : "0", won ? "0" : "1", "—"]);
    }),
  { timeoutMs: 600000 },
);

// Seconds by which the program's last activity lies behind the scripted player's, who has just asked.
async function programSilence(robot, id) {
  const record = await robot.match(id);
  const at = (side) => Date.parse(record.last_active[side].replace(" ", "T"));
  return (at(record.me) - at(1 - record.me)) / 1000;
}

test("the program resigns through the page's own question, and its polls go on under it: the scripted player reads no silence", () =>
  withMatchSetting(async ({ robot, program: { driver } }) => {
    const id = await robotJoinsProgramsGame(driver, robot, "short");
    await waitForText(driver, "status", /^(Ваш ход|Ход соперника)/);
    assert.equal(await textOf(driver, "score"), "");

    await click(driver, "#resign-btn");
    assert.deepEqual(await waitForDialog(driver), {
      title: "Сдаться?",
      text: "Партия закончится, победа достанется сопернику.",
      buttons: ["Сдаться", "Отмена"],
    });
    await screenshot(driver, "dialog-resign-570x660");
    // past the 10 s after which a silent opponent is announced
    await sleep(12000);
    const silence = await programSilence(robot, id);
    assert.ok(silence < 5, `the program was last active ${silence} s before the scripted player`);
    await answerDialog(driver, "Отмена");
    assert.equal((await robot.match(id)).status, "playing", "a refusal sends nothing");

    await click(driver, "#resign-btn");
    await waitForDialog(driver);
    await answerDialog(driver, "Сдаться");
    await waitForText(driver, "overlay-title", "Победил соперник");
    assert.equal(await textOf(driver, "status"), "Победил: Робот");
    assert.equal(await textOf(driver, "overlay-sub"), "Вы сдались");
    const final = await robot.match(id);
    assert.equal(final.status, "finished");
    assert.equal(final.winner, final.me);
    assert.deepEqual(await ratingRow(driver, "Сетевые — короткие"), ["Сетевые — короткие", "1", "0", "1", "—"]);
    await click(driver, '#screen-rating [data-goto="menu"]');
    assert.match(await textOf(driver, "score"), /^Счёт: вы 0 — 0 ИИ$/);
  }));

const resumeOffered = (driver) => driver.findElement(By.id("menu-resume")).isDisplayed();

/** The program plays its whole turn by clicks, or waits for the server to pass a roll without moves. */
async function playProgramsTurn(driver, robot, id, side) {
  const deadline = Date.now() + WAIT_MS;
  while ((await robot.match(id)).turn === side) {
    assert.ok(Date.now() < deadline, "the program's turn ends");
    const view = await boardView(driver);
    const move = ownTurn(view) ? strongestMove(view, side, "short") : null;
    if (move === null) await sleep(100);
    else await clickMove(driver, move, side);
  }
}

/** The scripted player plays until the program is to move. */
async function robotPlaysUntilProgramsTurn(robot, id, side) {
  const deadline = Date.now() + WAIT_MS;
  for (;;) {
    const record = await robot.playTurnIfMine(id);
    if (record.turn === side) return record;
    assert.ok(Date.now() < deadline, "the program's turn comes");
    await sleep(100);
  }
}

test("a match left by «Меню» goes on; after a restart «Вернуться в партию» shows it where it stands, and it is played to its end", () =>
  withMatchSetting(async (session) => {
    const { robot } = session;
    let { driver } = session.program;
    const id = await joinRobotsGame(driver, robot, "short");
    const side = 1 - (await robot.match(id)).me;
    await playProgramsTurn(driver, robot, id, side);

    await click(driver, "#menu-btn");
    const asked = await waitForDialog(driver);
    assert.equal(asked.title, "Выйти в меню?");
    assert.match(asked.text, /^Партия продолжится без вас\. Вернуться в неё можно из главного меню кнопкой «Вернуться в партию»\./);
    assert.deepEqual(asked.buttons, ["В меню", "Остаться"]);
    await screenshot(driver, "dialog-leave-match-570x660");
    await answerDialog(driver, "Остаться");
    assert.equal(await menuLayer(driver), "none");

    await click(driver, "#menu-btn");
    await waitForDialog(driver);
    await answerDialog(driver, "В меню");
    await driver.wait(() => resumeOffered(driver), WAIT_MS, "«Вернуться в партию» is offered");
    await screenshot(driver, "menu-resume-570x660");

    // the scripted player moves while the program is away, and the program is started anew
    const away = await robotPlaysUntilProgramsTurn(robot, id, side);
    session.program = await session.program.restart();
    driver = session.program.driver;
    await waitForStartUp(driver);
    await driver.wait(() => resumeOffered(driver), WAIT_MS, "«Вернуться в партию» is offered after the restart");
    // every position the board shows from here on
    await driver.executeScript(`
      window.__boardStates = [];
      new MutationObserver(() => window.__boardStates.push(document.getElementById("board").dataset.state))
        .observe(document.getElementById("board"), { attributes: true, attributeFilter: ["data-state"] });`);
    await click(driver, "#menu-resume");
    await inMatch(driver);
    await waitForText(driver, "status", /^(Ваш ход \(Игрок\)|У вас нет ходов|Соперник \(Робот\) перестал отвечать)/);
    const shown = await driver.executeScript(`return window.__boardStates.map((state) => JSON.parse(state))`);
    assert.ok(shown.length > 0);
    for (const position of shown) assert.deepEqual(position, away.state, "the board shows the server's position, no replay");

    await playProgramsTurn(driver, robot, id, side);
    await robot.resign(id);
    await waitForText(driver, "overlay-title", "Вы победили!");
    assert.equal(await textOf(driver, "overlay-sub"), "Соперник сдался");
    assert.deepEqual(await ratingRow(driver, "Сетевые — короткие"), ["Сетевые — короткие", "1", "1", "0", "—"]);
  }));

test("a turn the server refuses, the scripted player having resigned while it was on its way, then the server's record", () => {
  let proxy;
  return withMatchSetting(
    async ({ robot, program: { driver } }) => {
      const id = await joinRobotsGame(driver, robot, "short");
      const side = 1 - (await robot.match(id)).me;
      if ((await robot.match(id)).turn !== side) await robot.playTurnIfMine(id);
      await driver.wait(async () => ownTurn(await boardView(driver)), WAIT_MS, "the program's turn");
      const before = (await robot.match(id)).state;
      await recordStatusLines(driver);

      const held = proxy.holdTurns();
      for (let moves = 0; moves < 4; moves++) {
        const view = await boardView(driver);
        if (!ownTurn(view)) break;
        await clickMove(driver, strongestMove(view, side, "short"), side);
      }
      await held.arrival;
      await robot.resign(id);
      held.release();

      await driver.wait(async () => (await statusLines(driver)).some((line) => line.startsWith("Ошибка хода: ")), WAIT_MS, "the refusal");
      assert.ok((await statusLines(driver)).includes("Ошибка хода: Партия уже завершена"));
      await waitForText(driver, "status", "Вы победили!");
      assert.deepEqual(shownPosition(await boardView(driver)), before);
      assert.equal(await textOf(driver, "overlay-title"), "Вы победили!");
    },
    {
      url: async (server) => {
        proxy = await startHoldingProxy(server.baseUrl);
        return proxy.baseUrl;
      },
    },
  ).finally(() => proxy?.close());
});

/** Plays the engine's strongest whole turn for what the board shows, by clicks; gives its moves. */
async function playOwnTurn(driver, side) {
  const view = await boardView(driver);
  const bytes = engine.chooseTurnBytes(shownPosition(view), side, diceOf(view), "short", "hard", Math.random);
  const moves = [];
  for (let k = 0, i = 1; bytes.length > 0 && k < bytes[0]; k++, i += 3) moves.push({ from: bytes[i], to: bytes[i + 1], die: bytes[i + 2] });
  for (const move of moves) await clickMove(driver, move, side);
  return moves;
}

// Whether the status line shows the whole of its text: nothing cut off on the right or below.
const statusShownWhole = (driver) =>
  driver.executeScript(
    `const status = document.getElementById("status");
     return status.scrollWidth <= status.clientWidth && status.scrollHeight <= status.clientHeight;`,
  );

// The server out of reach during a match, two ways: ended, so that connections are refused,
// and stopped by SIGSTOP, so that it takes connections and answers nothing.
for (const [outage, { cut, restore, shot }] of Object.entries({
  "ended, refusing connections": { cut: (server) => server.halt(), restore: (server) => server.resume(), shot: "net-outage" },
  "stopped, answering nothing on connections it takes": {
    cut: (server) => server.freeze(),
    restore: (server) => server.thaw(),
    shot: "net-outage-stalled",
  },
})) {
  test(
    `the server ${outage} during a match: the outage is told, a turn played meanwhile waits on the board, and once the server is back it is sent and the match plays on`,
    () =>
      withMatchSetting(async ({ server, robot, program: { driver } }) => {
        const id = await joinRobotsGame(driver, robot, "short");
        const side = 1 - (await robot.match(id)).me;
        if ((await robot.match(id)).turn !== side) await robot.playTurnIfMine(id);
        await driver.wait(async () => ownTurn(await boardView(driver)), WAIT_MS, "the program's turn");
        await recordStatusLines(driver);

        await cut(server);
        // three polls given up, each after its time
        await waitForText(driver, "status", "Нет связи с сервером…", 60000);
        assert.ok(await statusShownWhole(driver));
        await screenshot(driver, shot);

        const played = await playOwnTurn(driver, side);
        assert.notDeepEqual(played, []);
        const kept = "Нет связи с сервером… Ход будет отправлен, когда сервер ответит";
        await waitForText(driver, "status", kept, 60000);
        assert.ok(await statusShownWhole(driver), "the waiting turn is told whole");
        const waiting = await boardView(driver);
        assert.equal(waiting.dice, "", "the turn's dice are played");
        assert.ok(!(await statusLines(driver)).some((line) => /^Ошибка хода|Load failed|Failed to fetch/.test(line)));

        await restore(server);
        // the scripted player could not ask either: it asks again, or the page would count its silence
        await robot.match(id);
        await driver.wait(async () => (await robot.match(id)).turn === 1 - side, 30000, "the waiting turn taken by the server");
        const taken = await robot.match(id);
        assert.deepEqual(
          taken.last_moves.map(({ from, to, die }) => ({ from, to, die })),
          played,
          "the server holds the turn played during the outage",
        );
        await waitForText(driver, "status", /^Ход соперника \(/, 30000);
        await robot.playTurnIfMine(id);
        await driver.wait(async () => ownTurn(await boardView(driver)), WAIT_MS, "the program's next turn");
        assert.notDeepEqual(await playOwnTurn(driver, side), []);
        await driver.wait(async () => (await robot.match(id)).turn === 1 - side, WAIT_MS, "the next turn taken by the server");
      }),
    { timeoutMs: 300000 },
  );
}

// The server's clock shifted against the machine's, the countdown of the opponent's silence
// comes only when the opponent is silent, and its text shows whole at the window's first size.
for (const shift of ["-15s", "+15s"]) {
  const nick = "Робот-с-очень-длинным-ни"; // 24 characters, the longest nick the server takes
  test(`the opponent's silence counted by the server's clock, the server's clock ${shift} off`, () =>
    withMatchSetting(
      async ({ robot, program: { driver } }) => {
        const id = await joinRobotsGame(driver, robot, "short", nick);
        await waitForText(driver, "status", /^(Ваш ход|Ход соперника)/);
        await recordStatusLines(driver);
        // the scripted player asks every second, as a page does every 1.5 s
        for (let polls = 0; polls < 12; polls++) {
          await robot.match(id);
          await sleep(1000);
        }
        assert.deepEqual((await statusLines(driver)).filter((line) => line.includes("перестал отвечать")), []);

        // then it falls silent: after 10 s by the server's clock the countdown begins
        const silent = Date.now();
        const countdown = `Соперник (${nick}) перестал отвечать — авто-поражение через 5 мин`;
        await waitForText(driver, "status", countdown, 30000);
        const after = (Date.now() - silent) / 1000;
        assert.ok(after > 9 && after < 20, `the countdown came after ${after} s of silence`);
        assert.ok(await statusShownWhole(driver), "the countdown is shown whole");
        await screenshot(driver, `net-countdown-${shift}`);

        await robot.match(id);
        await waitForText(driver, "status", /^(Ваш ход|Ход соперника)/);
      },
      {
        nick,
        serverOptions: {
          env: {
            FAKETIME: shift,
            LD_PRELOAD: "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
            FAKETIME_DONT_FAKE_MONOTONIC: "1",
          },
        },
      },
    ));
}
