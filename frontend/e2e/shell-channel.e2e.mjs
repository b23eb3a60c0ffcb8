// The command channel and the window under attack from pages and input the program
// does not own, and the game server's address as the page gets it.
import assert from "node:assert/strict";
import { chmodSync, existsSync, readFileSync, writeFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { inPage, loadShellModule, makeHome, programPath, startProgram, test, waitForPage } from "./harness.mjs";

const pageOrigin = "selvary://localhost";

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
      assert.deepEqual(seen.at(-1), ["POST", "/api/login.php", pageOrigin, JSON.stringify({ nick: "Игрок" })]);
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
