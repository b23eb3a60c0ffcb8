// Runs the real game server on a free loopback port with its own database and
// outbox in a temporary folder, for the tests of network play.
//
//   const server = await startGameServer();
//   ... server.baseUrl ("http://127.0.0.1:PORT/api/"), server.outboxDir ...
//   await server.halt(); ... await server.resume(); // down for a while, then back
//   await server.freeze(); ... await server.thaw(); // silent on open connections, then answering
//   await server.stop();
import { spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const serverPath = process.env.SELVARY_SERVER_BIN ?? path.resolve(here, "../../build/server/selvary-server");

const START_TIMEOUT_MS = 10000;

/** A server address on a loopback port that nothing listens on (it was free a moment ago). */
export function unusedServerUrl() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(`http://127.0.0.1:${port}/api/`));
    });
  });
}

// Starts the server process on `port` with the database and outbox of `folder`; resolves once it listens.
async function launch(folder, port, args, env) {
  const child = spawn(
    serverPath,
    ["--port", String(port), "--database", path.join(folder, "server.db"), "--outbox", path.join(folder, "outbox"), ...args],
    { stdio: ["ignore", "pipe", "inherit"], env: { ...process.env, ...env } },
  );
  const exited = new Promise((resolve) => child.once("exit", resolve));
  try {
    const baseUrl = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`the game server did not listen within ${START_TIMEOUT_MS} ms`)), START_TIMEOUT_MS);
      child.once("error", reject);
      exited.then((code) => reject(new Error(`the game server ended with ${code} before it listened`)));
      createInterface({ input: child.stdout }).once("line", (line) => {
        clearTimeout(timer);
        const listening = /^listening on (https?:\/\/\S+\/api\/)$/.exec(line);
        if (listening) resolve(listening[1]);
        else reject(new Error(`unexpected first line from the game server: ${line}`));
      });
    });
    // the server prints nothing else there, but a full pipe must never block it
    child.stdout.resume();
    return { child, exited, baseUrl };
  } catch (error) {
    child.kill("SIGKILL");
    await exited;
    throw error;
  }
}

/**
 * Starts the server; resolves once it listens.
 * @param {{ args?: string[], env?: Record<string, string> }} [options] further command-line
 *   arguments, and variables added to its environment (such as a shifted clock's)
 * @returns {Promise<{ baseUrl: string, outboxDir: string, pid: number,
 *   confirmationLinks(): string[], halt(): Promise<void>, resume(): Promise<void>,
 *   freeze(): Promise<void>, thaw(): Promise<void>,
 *   stop(): Promise<void>, kill(): Promise<void> }>}
 */
export async function startGameServer({ args = [], env = {} } = {}) {
  const folder = mkdtempSync(path.join(os.tmpdir(), "selvary-server-"));
  const outboxDir = path.join(folder, "outbox");
  const cleanUp = () => rmSync(folder, { recursive: true, force: true });
  let running;
  try {
    running = await launch(folder, 0, args, env);
  } catch (error) {
    cleanUp();
    throw error;
  }
  const { baseUrl } = running;
  const port = new URL(baseUrl).port;

  const end = async (signal) => {
    const { child, exited } = running;
    if (child.exitCode === null && child.signalCode === null) {
      // a stopped process would hold the signal until it runs again
      child.kill("SIGCONT");
      child.kill(signal);
    }
    await exited;
  };
  return {
    baseUrl,
    outboxDir,
    get pid() {
      return running.child.pid;
    },
    /** Every confirmation link in the outbox, oldest message first. */
    confirmationLinks() {
      let files;
      try {
        files = readdirSync(outboxDir)
          .filter((name) => name.endsWith(".eml"))
          .map((name) => path.join(outboxDir, name));
      } catch {
        return [];
      }
      files.sort((a, b) => statSync(a).mtimeMs - statSync(b).mtimeMs);
      return files.flatMap((file) =>
        [...readFileSync(file, "utf8").matchAll(/https?:\/\/\S*confirm\.php\?code=[\w-]+/g)].map((m) => m[0]),
      );
    },
    /** Ends it cleanly (SIGTERM), keeping its files: the server is down until `resume`. */
    halt: () => end("SIGTERM"),
    /** Stops the process (SIGSTOP): it still takes connections, and answers nothing, until `thaw`. */
    freeze: async () => void running.child.kill("SIGSTOP"),
    /** Lets a frozen server run on (SIGCONT). */
    thaw: async () => void running.child.kill("SIGCONT"),
    /** Starts it again on the same port with the same database. */
    async resume() {
      running = await launch(folder, port, args, env);
    },
    /** Ends it cleanly (SIGTERM) and removes its files. */
    stop: () => end("SIGTERM").then(cleanUp),
    /** Ends it at once (SIGKILL) and removes its files. */
    kill: () => end("SIGKILL").then(cleanUp),
  };
}
