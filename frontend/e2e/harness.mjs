// Starts the real program under WebKitWebDriver and hands tests a WebDriver session.
//
// To add tests, put a file named "<topic>.e2e.mjs" in this folder that imports
// `test` (and whatever else it needs) from "./harness.mjs" and registers cases:
//
//   import { test, startProgram } from "./harness.mjs";
//   test("the menu shows", async () => {
//     const program = await startProgram();
//     try { /* program.driver is a selenium-webdriver session */ } finally { await program.stop(); }
//   });
//
// run.mjs runs several such files at once, each on its own display with its
// own session bus and keyring, and a file's cases one after another; cases of
// different files must share nothing (each program gets its own HOME, each
// game server its own port). Start it through scripts/e2e.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Builder } from "selenium-webdriver";
import ts from "typescript";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "../..");
export const programPath = process.env.SELVARY_PROGRAM ?? path.join(repoRoot, "build/shell/selvary");

const registered = [];
// A case that needs longer than the run's case time-out gives its own `timeoutMs`.
export function test(name, fn, { timeoutMs } = {}) {
  registered.push({ name, fn, timeoutMs });
}
export function registeredTests() {
  return registered;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForPort(port, deadline) {
  while (Date.now() < deadline) {
    const open = await new Promise((resolve) => {
      const socket = net.connect(port, "127.0.0.1", () => {
        socket.end();
        resolve(true);
      });
      socket.once("error", () => resolve(false));
    });
    if (open) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`WebKitWebDriver did not listen on port ${port}`);
}

// The environment of a program that lives in `home`: XDG folders derive from it.
// `extra` adds or overrides variables (such as SELVARY_SERVER_URL).
function programEnvironment(home, extra = {}) {
  const env = { ...process.env, HOME: home };
  for (const name of ["XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"]) delete env[name];
  return { ...env, ...extra };
}

export function makeHome(prefix = "selvary-e2e-") {
  return mkdtempSync(path.join(os.tmpdir(), prefix));
}

// Starts the driver and, through a new session, the program with `--automation`
// (`binary` may be a wrapper that starts the program; `env` adds to its environment).
// `home` defaults to a fresh temporary folder, removed by stop() unless kept.
export async function startProgram({ home, keepHome = false, args = [], binary = programPath, env = {} } = {}) {
  const ownHome = !home;
  home ??= makeHome();
  const port = await freePort();
  const driverProcess = spawn("WebKitWebDriver", [`--port=${port}`, "--replace-on-new-session"], {
    env: programEnvironment(home, env),
    stdio: ["ignore", "ignore", "inherit"],
  });
  const exited = new Promise((resolve) => driverProcess.once("exit", resolve));
  let driver;
  try {
    await waitForPort(port, Date.now() + 10000);
    driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({
        browserName: "selvary",
        "webkitgtk:browserOptions": { binary, args: ["--automation", ...args] },
      })
      .build();
  } catch (error) {
    driverProcess.kill("SIGTERM");
    await exited;
    if (ownHome && !keepHome) rmSync(home, { recursive: true, force: true });
    throw error;
  }

  const program = {
    driver,
    home,
    driverPid: driverProcess.pid,
    // Ends the session (the program closes its window and exits), then the driver.
    async stop({ removeHome = ownHome && !keepHome } = {}) {
      await driver.quit().catch(() => {});
      driverProcess.kill("SIGTERM");
      await exited;
      if (removeHome) rmSync(home, { recursive: true, force: true });
    },
    // Stops and starts again in the same HOME.
    async restart() {
      await program.stop({ removeHome: false });
      const next = await startProgram({ home, args, binary, env });
      next.stop = wrapStop(next.stop, ownHome && !keepHome);
      return next;
    },
  };
  return program;
}

function wrapStop(stop, removeHome) {
  return (options = {}) => stop({ removeHome, ...options });
}

// Waits until the page has finished loading.
export async function waitForPage(driver, timeout = 10000) {
  await driver.wait(async () => (await driver.executeScript("return document.readyState")) === "complete", timeout);
}

// Waits until the page has started up, so that its buttons react: the script
// awaits the engine and the stored token first, so the document may be complete
// before; the start-up's last step draws the board.
export async function waitForStartUp(driver) {
  await waitForPage(driver);
  await driver.wait(() => driver.executeScript(`return document.getElementById("board").dataset.state !== undefined`), 10000);
}

let shellModuleSource;
// Puts the page module frontend/shell/index.ts into the page as window.__selvaryShell,
// compiled as it stands, so tests call the real page functions against the real bridge.
export async function loadShellModule(driver) {
  if (!shellModuleSource) {
    const source = readFileSync(path.join(repoRoot, "frontend/shell/index.ts"), "utf8");
    shellModuleSource = ts.transpileModule(source, {
      compilerOptions: { module: ts.ModuleKind.CommonJS, target: ts.ScriptTarget.ES2022 },
    }).outputText;
  }
  await waitForPage(driver);
  await driver.executeScript(
    `const exports = {}; const module = { exports };\n${shellModuleSource}\nwindow.__selvaryShell = exports;`,
  );
}

// Runs an async page snippet; it gets `shell` (the page module) and `args`,
// and whatever it returns, or the text it throws, comes back as {ok, value}.
export async function inPage(driver, body, ...args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const args = Array.from(arguments).slice(0, -1);
     const shell = window.__selvaryShell;
     (async () => { ${body} })().then(
       (value) => done({ ok: true, value: value === undefined ? null : value }),
       (error) => done({ ok: false, value: error instanceof Error ? error.name + ": " + error.message : error }));`,
    ...args,
  );
}

// The value an inPage snippet returns; a rejection fails the test.
export async function pageValue(driver, body, ...args) {
  const result = await inPage(driver, body, ...args);
  if (!result.ok) throw new Error(`page call failed: ${JSON.stringify(result.value)}`);
  return result.value;
}

// The text an inPage snippet rejects with; a value fails the test.
export async function pageRejection(driver, body, ...args) {
  const result = await inPage(driver, body, ...args);
  if (result.ok) throw new Error(`expected a rejection, got ${JSON.stringify(result.value)}`);
  return result.value;
}
