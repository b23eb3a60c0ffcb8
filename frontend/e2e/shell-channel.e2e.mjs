// The command channel and the window under attack from pages and input the program
// does not own, and the game server's address as the page gets it.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { createHash } from "node:crypto";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { promisify } from "node:util";
import { inPage, loadShellModule, makeHome, programPath, repoRoot, startProgram, test } from "./harness.mjs";

const pageOrigin = "selvary://localhost";
const dropTool = path.join(path.dirname(programPath), "tests/selvary_drop_onto_window");

async function withProgram(options, fn) {
  const program = await startProgram(options);
  try {
    await fn(program);
  } finally {
    await program.stop();
  }
}

async function value(driver, body, ...args) {
  const result = await inPage(driver, body, ...args);
  assert.ok(result.ok, `page call failed: ${JSON.stringify(result.value)}`);
  return result.value;
}

// A plain HTTP server on a loopback port; `handle(request, response, body)` answers.
async function startLoopbackServer(handle) {
  const server = http.createServer((request, response) => {
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", () => handle(request, response, Buffer.concat(chunks)));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// Starts the program through a wrapper that keeps its standard error in a file.
function stderrWrapper(home) {
  const log = path.join(home, "stderr.log");
  const wrapper = path.join(home, "selvary-wrapper");
  writeFileSync(wrapper, `#!/bin/sh\nexec "${programPath}" "$@" 2>>"${log}"\n`);
  chmodSync(wrapper, 0o755);
  return { wrapper, log };
}

test("the page gets the game server's address and reaches a loopback server from its own origin", async () => {
  const seen = [];
  const server = await startLoopbackServer((request, response, body) => {
    seen.push([request.method, request.url, request.headers.origin, body.toString()]);
    const cors = {
      "Access-Control-Allow-Origin": pageOrigin,
      "Access-Control-Allow-Methods": "GET, POST",
      "Access-Control-Allow-Headers": "Content-Type, Authorization",
    };
    if (request.method === "OPTIONS") return response.writeHead(204, cors).end();
    response.writeHead(200, { ...cors, "Content-Type": "application/json" }).end(JSON.stringify({ ok: true, path: request.url }));
  });
  try {
    const url = `${server.origin}/api/`;
    await withProgram({ env: { SELVARY_SERVER_URL: url } }, async ({ driver }) => {
      await loadShellModule(driver);
      const answer = await value(
        driver,
        `const base = shell.serverBaseUrl();
         window.__SELVARY_BRIDGE__.serverBaseUrl = "http://elsewhere.example.org/";
         const response = await fetch(base + "login.php", {
           method: "POST",
           headers: { "Content-Type": "application/json", Authorization: "Bearer t" },
           body: JSON.stringify({ nick: "Игрок" }),
         });
         return { base, after: shell.serverBaseUrl(), status: response.status, body: await response.json() };`,
      );
      assert.deepEqual(answer, { base: url, after: url, status: 200, body: { ok: true, path: "/api/login.php" } });
      // The page checks the server on its own as well; the call made here is among the requests.
      assert.deepEqual(
        seen.find(([method, url]) => method === "POST" && url === "/api/login.php"),
        ["POST", "/api/login.php", pageOrigin, JSON.stringify({ nick: "Игрок" })],
      );
    });
  } finally {
    await server.close();
  }
});

test("without a setting the page gets the built-in address; a refused one leaves it empty with a message", async () => {
  await withProgram({}, async ({ driver }) => {
    await loadShellModule(driver);
    assert.equal(await value(driver, "return shell.serverBaseUrl()"), "http://127.0.0.1:8787/api/");
  });
  const home = makeHome();
  const { wrapper, log } = stderrWrapper(home);
  const program = await startProgram({ home, binary: wrapper, env: { SELVARY_SERVER_URL: "http://games.example.org/api/" } });
  try {
    await loadShellModule(program.driver);
    assert.equal(await value(program.driver, "return shell.serverBaseUrl()"), "");
    assert.match(readFileSync(log, "utf8"), /game server address `http:\/\/games\.example\.org\/api\/` is refused/);
  } finally {
    await program.stop({ removeHome: true });
  }
});

// A loopback server that records every request and answers with a small page.
async function startForeignServer() {
  const seen = [];
  const server = await startLoopbackServer((request, response) => {
    seen.push(request.url);
    response.writeHead(200, { "Content-Type": "text/html" }).end("<title>чужая страница</title>");
  });
  return { ...server, seen };
}

// The bridge's key, read the way any script of the top page could: from its own request
// on the channel (the page's requests to the game server pass the same fetch), or, once
// the bridge has moved to messages, from the message it hands on.
async function channelKey(driver) {
  const key = await value(
    driver,
    `const real = window.fetch;
     let key;
     const fromMessage = (e) => { key ??= JSON.parse(e.detail).key; };
     window.fetch = (url, init) => {
       if (String(url).startsWith("selvary-ipc:")) key ??= new Headers(init.headers).get("selvary-channel-key");
       return real(url, init);
     };
     window.addEventListener("selvary-bridge-call", fromMessage);
     try { await shell.invokeCommand("greet", { name: "ключ" }); } finally {
       window.fetch = real;
       window.removeEventListener("selvary-bridge-call", fromMessage);
     }
     return key;`,
  );
  assert.equal(typeof key, "string");
  return key;
}

// Page helpers: a request and a message with a chosen key and body, each settled
// with its answer, or with "no answer" after 1.5 s without a key and 20 s with one.
const sendHelpers = `
  const late = (key) => new Promise((r) => setTimeout(() => r("no answer"), key ? 20000 : 1500));
  const request = (command, key, body, type = "application/json", headers = {}) => Promise.race([late(key),
    fetch("selvary-ipc://localhost/" + encodeURIComponent(command), {
      method: "POST", body, headers: { "Content-Type": type, ...(key ? { "Selvary-Channel-Key": key } : {}), ...headers },
    }).then(async (r) => ({ status: r.status, body: await r.text() }), (e) => "failed " + e)]);
  let lastMessage = 0;
  const message = (fields) => {
    const id = "test-" + ++lastMessage;
    return Promise.race([late(fields.key), new Promise((resolve) => {
      const listen = (e) => {
        const reply = JSON.parse(e.detail);
        if (reply.id !== id) return;
        window.removeEventListener("selvary-bridge-reply", listen);
        resolve({ ok: reply.ok, body: reply.body });
      };
      window.addEventListener("selvary-bridge-reply", listen);
      window.dispatchEvent(new CustomEvent("selvary-bridge-call", { detail: JSON.stringify({ id, headers: {}, bytes: null, json: "{}", ...fields }) }));
    })]);
  };`;

// The page's own calls still work: a greeting and a log written and appended.
async function assertStillServing(driver, home) {
  const dir = await value(driver, "return await shell.appDataDir()");
  const file = `${dir}/selvary-2026-01-01T10-00-00.log`;
  const greeting = await value(
    driver,
    `await shell.makeDirectory(args[0], { recursive: true });
     await shell.writeTextFile(args[1], "[10:00:00] Новая игра\\n");
     await shell.writeTextFile(args[1], "[10:00:01] Ход\\n", { append: true });
     return await shell.invokeCommand("greet", { name: "Игрок" });`,
    dir,
    file,
  );
  assert.equal(greeting, "Hello, Игрок! You're greeted by native code!");
  assert.equal(readFileSync(file, "utf8"), "[10:00:00] Новая игра\n[10:00:01] Ход\n");
  assert.ok(file.startsWith(home));
}

test("nested and oversized bodies get no answer without the key and a clear refusal with it", async () => {
  await withProgram({}, async ({ driver, home }) => {
    await loadShellModule(driver);
    const key = await channelKey(driver);
    const outcome = await value(
      driver,
      `${sendHelpers}
       const [key] = args;
       const nested = "[".repeat(300000) + "]".repeat(300000);
       const flat = "x".repeat(256 * 1024 * 1024);
       const withoutKey = [
         await request("greet", "", nested),
         await message({ command: "greet", key: "", json: nested }),
         await request("greet", "", flat),
       ];
       const big = "[" + "1,".repeat(1024 * 1024) + "1]";
       const withKey = [
         await request("greet", key, nested),
         await message({ command: "greet", key, json: nested }),
         await request("greet", key, "x".repeat(2 * 1024 * 1024), "application/octet-stream"),
         await message({ command: "greet", key, json: big }),
         await message({ command: "greet", key, json: null, bytes: new Array(1024 * 1024 + 1).fill(1) }),
       ];
       return { withoutKey, withKey };`,
      key,
    );
    assert.deepEqual(outcome.withoutKey, ["no answer", "no answer", "no answer"]);
    const deep = "arguments nested deeper than 32 levels";
    const large = "request body larger than 1048576 bytes";
    assert.deepEqual(outcome.withKey, [
      { status: 400, body: deep },
      { ok: false, body: deep },
      { status: 400, body: large },
      { ok: false, body: large },
      { ok: false, body: large },
    ]);
    await assertStillServing(driver, home);
  });
});

// A HOME whose desktop sends web, mail and phone addresses to a recorder script.
function homeWithRecordingOpener() {
  const home = makeHome();
  const opened = path.join(home, "opened.txt");
  const recorder = path.join(home, "record-address");
  writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> "${opened}"\n`);
  chmodSync(recorder, 0o755);
  mkdirSync(path.join(home, ".local/share/applications"), { recursive: true });
  const schemes = ["http", "https", "mailto", "tel"].map((s) => `x-scheme-handler/${s}`);
  writeFileSync(
    path.join(home, ".local/share/applications/selvary-test-recorder.desktop"),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${recorder} %u\nMimeType=${schemes.join(";")};\n`,
  );
  mkdirSync(path.join(home, ".config"), { recursive: true });
  writeFileSync(
    path.join(home, ".config/mimeapps.list"),
    `[Default Applications]\n${schemes.map((s) => `${s}=selvary-test-recorder.desktop`).join("\n")}\n`,
  );
  const openedAddresses = () => (existsSync(opened) ? readFileSync(opened, "utf8").split("\n").filter(Boolean) : []);
  return { home, openedAddresses };
}

async function until(condition, timeout = 5000) {
  const deadline = Date.now() + timeout;
  while (!(await condition()) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  return condition();
}

test("the window stays on the program's own pages; a user's click on a web or mail link goes to the desktop", async () => {
  const foreign = await startForeignServer();
  const { home, openedAddresses } = homeWithRecordingOpener();
  writeFileSync(path.join(home, "local.html"), "<title>локальная</title>");
  const program = await startProgram({ home });
  try {
    const { driver } = program;
    await loadShellModule(driver);
    const here = () => driver.executeScript("return [location.href, document.title]");
    const start = await here();
    assert.equal(start[0], `${pageOrigin}/index.html`);

    const attempts = [
      `location.href = args[0] + "/by-location"`,
      `location.replace(args[0] + "/by-replace")`,
      `const form = document.body.appendChild(document.createElement("form"));
       form.method = "post"; form.action = args[0] + "/by-form"; form.submit()`,
      `window.open(args[0] + "/by-open")`,
      `const link = document.body.appendChild(document.createElement("a"));
       link.href = args[0] + "/by-script-click"; link.click()`,
      `location.href = "file://" + args[1] + "/local.html"`,
      `location.href = "data:text/html,<title>data</title>"`,
      `location.href = "about:blank"`,
    ];
    for (const attempt of attempts) {
      await driver.executeScript(`const args = arguments; ${attempt}`, foreign.origin, home);
      await driver.sleep(300);
      assert.deepEqual(await here(), start, attempt);
    }

    // Real clicks of the user on links, in the same window and in a new one.
    for (const [href, target] of [
      [`${foreign.origin}/by-user-click`, ""],
      [`${foreign.origin}/by-user-click-new-window`, "_blank"],
      ["mailto:player@example.org", ""],
    ]) {
      const link = await driver.executeScript(
        `const link = document.body.appendChild(document.createElement("a"));
         Object.assign(link, { href: arguments[0], target: arguments[1], textContent: "ссылка" });
         Object.assign(link.style, { position: "fixed", left: "10px", top: "10px", zIndex: 99999, background: "white" });
         return link;`,
        href,
        target,
      );
      await link.click();
      assert.ok(await until(() => openedAddresses().includes(href)), `${href} was not opened: ${openedAddresses()}`);
      await driver.executeScript("arguments[0].remove()", link);
      assert.deepEqual(await here(), start, href);
    }
    assert.deepEqual(foreign.seen, [], "the window fetched a foreign page");
    assert.ok(!openedAddresses().some((a) => a.includes("by-script-click")), "a script's click was opened");

    // Addresses and local pages dropped onto the window are refused by it, and not loaded.
    for (const dropped of [`${foreign.origin}/by-drop`, `file://${home}/local.html`]) {
      const answer = await promisify(execFile)(dropTool, ["Сельвары", dropped], { encoding: "utf8" });
      assert.equal(answer.stdout, "status refused\ndata not requested\n", dropped);
      assert.deepEqual(await here(), start, dropped);
    }
    assert.deepEqual(foreign.seen, []);

    // Its own pages still load, and the page still answers.
    await driver.executeScript(`location.href = "${pageOrigin}/index.html"`);
    await driver.sleep(500);
    await loadShellModule(driver);
    await assertStillServing(driver, home);
  } finally {
    await program.stop({ removeHome: true });
    await foreign.close();
  }
});

test("no frame reaches the channel: foreign frames do not load, and the message handler is not in the page's world", async () => {
  const foreign = await startForeignServer();
  try {
    await withProgram({}, async ({ driver, home }) => {
      await loadShellModule(driver);
      const seen = await value(
        driver,
        `const frame = document.body.appendChild(document.createElement("iframe"));
         frame.src = args[0] + "/frame.html";
         const blank = document.body.appendChild(document.createElement("iframe"));
         await new Promise((r) => setTimeout(r, 1000));
         return {
           inPage: typeof window.webkit?.messageHandlers?.selvary,
           inBlankFrame: typeof blank.contentWindow.webkit?.messageHandlers?.selvary,
           bridgeInBlankFrame: typeof blank.contentWindow.__SELVARY_BRIDGE__,
         };`,
        foreign.origin,
      );
      assert.deepEqual(seen, { inPage: "undefined", inBlankFrame: "undefined", bridgeInBlankFrame: "undefined" });
      assert.deepEqual(foreign.seen, []);
      // The bridge's own calls still go through the message channel.
      await value(driver, `window.fetch = () => Promise.reject(new TypeError("refused"));`);
      await assertStillServing(driver, home);
    });
  } finally {
    await foreign.close();
  }
});

test("a data folder whose name is not UTF-8 gives a clear refusal, and the program lives on", async () => {
  const home = makeHome();
  const wrapper = path.join(home, "selvary-wrapper");
  // The web view then keeps its profile relative to the working folder: keep that in HOME.
  writeFileSync(wrapper, `#!/bin/sh\ncd "$HOME"\nXDG_DATA_HOME="$HOME/$(printf '\\377\\376')" exec "${programPath}" "$@"\n`);
  chmodSync(wrapper, 0o755);
  const program = await startProgram({ home, binary: wrapper });
  try {
    await loadShellModule(program.driver);
    for (let call = 0; call < 2; ++call) {
      const refusal = await inPage(program.driver, "return await shell.appDataDir()");
      assert.deepEqual(refusal, { ok: false, value: "the answer holds text that is not valid UTF-8" });
    }
    assert.equal(
      await value(program.driver, "return await shell.invokeCommand('greet', { name: 'Игрок' })"),
      "Hello, Игрок! You're greeted by native code!",
    );
  } finally {
    await program.stop({ removeHome: true });
  }
});

test("message bytes that are not whole numbers from 0 to 255 are refused; the body's type is read without regard to case", async () => {
  await withProgram({}, async ({ driver, home }) => {
    await loadShellModule(driver);
    const key = await channelKey(driver);
    const dir = `${home}/.local/share/com.quintor.app`;
    mkdirSync(dir, { recursive: true });
    const file = `${dir}/bytes.log`;
    const answers = await value(
      driver,
      `${sendHelpers}
       const [key, file] = args;
       const headers = { path: encodeURIComponent(file) };
       const refused = [];
       for (const bytes of [[256], [-1], [1.5], [65, 321], ["1"], [null], [[1]], [true]])
         refused.push(await message({ command: "plugin:fs|write_text_file", key, headers, json: null, bytes }));
       const typed = await request("plugin:fs|write_text_file", key, "written", "APPLICATION/Octet-Stream; x=1",
         { path: encodeURIComponent(file) });
       return { refused, typed };`,
      key,
      file,
    );
    const refusal = { ok: false, body: "unexpected invoke body: bytes must be whole numbers from 0 to 255" };
    assert.deepEqual(answers.refused, new Array(8).fill(refusal));
    assert.deepEqual(answers.typed, { status: 200, body: "null" });
    assert.equal(readFileSync(file, "utf8"), "written");
  });
});

test("the page is served with a content policy that keeps it to its own files, the channel and the game server", async () => {
  const foreign = await startForeignServer();
  const gameServer = await startLoopbackServer((request, response) =>
    response.writeHead(200, { "Access-Control-Allow-Origin": pageOrigin, "Content-Type": "text/plain" }).end("игра"),
  );
  try {
    await withProgram({ env: { SELVARY_SERVER_URL: `${gameServer.origin}/api/` } }, async ({ driver }) => {
      await loadShellModule(driver);
      const seen = await value(
        driver,
        `const [foreign, game] = args;
         const headersOf = async (url) => {
           const r = await fetch(url);
           return [r.status, r.headers.get("Content-Type"), r.headers.get("Content-Security-Policy"), r.headers.get("X-Content-Type-Options")];
         };
         const loads = (tag, attributes) => new Promise((resolve) => {
           const element = Object.assign(document.createElement(tag), attributes);
           element.onload = () => resolve("loaded");
           element.onerror = () => resolve("refused");
           setTimeout(() => resolve("no load"), 1000);
           document.head.appendChild(element);
         });
         const inline = document.createElement("script");
         inline.textContent = "window.__inlineRan = true;";
         document.head.appendChild(inline);
         return {
           page: await headersOf("/index.html"),
           unknown: await headersOf("/no/such/page"),
           game: await fetch(game + "/api/ping").then((r) => r.text()),
           foreignFetch: await fetch(foreign + "/fetch").then(() => "fetched", () => "refused"),
           script: await loads("script", { src: foreign + "/x.js" }),
           style: await loads("link", { rel: "stylesheet", href: foreign + "/x.css" }),
           image: await loads("img", { src: foreign + "/x.png" }),
           object: await loads("object", { data: foreign + "/x.html" }),
           inlineRan: window.__inlineRan === true,
           evalRuns: (() => { try { return eval("1 + 1") === 2; } catch { return false; } })(),
         };`,
        foreign.origin,
        gameServer.origin,
      );
      // The page's inline style attributes, each allowed by its digest.
      const html = readFileSync(path.join(repoRoot, "frontend/dist/index.html"), "utf8");
      const digests = [...html.matchAll(/ style="([^"]*)"/g)].map(
        ([, style]) => `'sha256-${createHash("sha256").update(style).digest("base64")}'`,
      );
      assert.ok(digests.length > 0);
      const policy =
        "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; " +
        `style-src 'self' 'unsafe-hashes' ${digests.join(" ")}; img-src 'self'; font-src 'self'; ` +
        `connect-src 'self' selvary-ipc://localhost ${gameServer.origin}; frame-src 'none'; child-src 'none'; ` +
        "worker-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
      assert.deepEqual(seen, {
        page: [200, "text/html", policy, "nosniff"],
        unknown: [200, "text/html", policy, "nosniff"],
        game: "игра",
        foreignFetch: "refused",
        script: "refused",
        style: "refused",
        image: "refused",
        object: seen.object === "no load" ? "no load" : "refused",
        inlineRan: false,
        evalRuns: false,
      });
      assert.deepEqual(foreign.seen, []);
      // The page's inline styles still apply, and its engine runs under the policy.
      const styles = await driver.executeScript(
        `return [getComputedStyle(document.getElementById("menu-layer")).display,
                 getComputedStyle(document.getElementById("resign-btn")).display,
                 document.getElementById("board").dataset.state !== undefined]`,
      );
      assert.deepEqual(styles, ["block", "none", true]);
    });
  } finally {
    await foreign.close();
    await gameServer.close();
  }
});

test("a development build gives the bridge to the development server's exact origin only", async () => {
  // The development server's address is compiled in: localhost, port 1420.
  const seen = [];
  const listen = (port) =>
    new Promise((resolve, reject) => {
      const server = http.createServer((request, response) => {
        seen.push(`${server.address().port}${request.url}`);
        const other = `http://localhost:${otherPort}`;
        response
          .writeHead(200, { "Content-Type": "text/html" })
          .end(`<title>разработка</title><iframe src="${other}/framed"></iframe>`);
      });
      server.once("error", reject);
      server.listen(port, "127.0.0.1", () => resolve(server));
    });
  const development = await listen(1420);
  const other = await listen(0);
  const otherPort = other.address().port;
  const close = (server) => new Promise((resolve) => server.close(resolve));
  try {
    const binary = path.join(path.dirname(programPath), "selvary_development_build");
    await withProgram({ binary }, async ({ driver, home }) => {
      await loadShellModule(driver);
      assert.equal(await driver.executeScript("return location.href"), "http://localhost:1420/index.html");
      assert.equal(
        await value(driver, "return await shell.invokeCommand('greet', { name: 'Игрок' })"),
        "Hello, Игрок! You're greeted by native code!",
      );
      await driver.executeScript(`location.href = "http://localhost:${otherPort}/elsewhere"`);
      await driver.sleep(500);
      assert.equal(await driver.executeScript("return location.href"), "http://localhost:1420/index.html");
      assert.deepEqual(seen, ["1420/index.html"], "another port of localhost was loaded");
      await assertStillServing(driver, home);
    });
  } finally {
    await close(development);
    await close(other);
  }
});
