// Runs the *.e2e.mjs files of this folder (arguments pick files by a part of
// their name) several at a time. Each worker has its own X display (Xvfb),
// session bus, HOME and unlocked Secret Service, and runs one file after
// another through run-file.mjs. Each file's output is kept and printed whole,
// in the files' order, as soon as the files before it are done; at the end
// "N passed, N failed" over all files. SELVARY_E2E_WORKERS sets the number of
// workers (4 by default).
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const frontendDir = path.dirname(here);
const only = process.argv.slice(2);
const files = readdirSync(here)
  .filter((f) => f.endsWith(".e2e.mjs"))
  .filter((f) => only.length === 0 || only.some((o) => f.includes(o)))
  .sort();
if (files.length === 0) {
  console.log(`no test file matches ${only.join(" ")}`);
  process.exit(1);
}
const wanted = Number(process.env.SELVARY_E2E_WORKERS ?? 4);
if (!Number.isInteger(wanted) || wanted < 1) {
  console.error("SELVARY_E2E_WORKERS wants a whole number above 0");
  process.exit(2);
}
const workerCount = Math.min(wanted, files.length);

const scratch = mkdtempSync(path.join(os.tmpdir(), "selvary-e2e-run-"));
const displays = [];
const workerOutputs = [];
function cleanUp() {
  for (const display of displays) display.kill("SIGTERM");
  rmSync(scratch, { recursive: true, force: true });
}
for (const signal of ["SIGINT", "SIGTERM"]) {
  process.once(signal, () => {
    cleanUp();
    process.exit(1);
  });
}

// An X authority file with one cookie for any display of this machine (no
// display number in it), since the X server picks its number only as it starts.
function writeAuthority(file) {
  const field = (bytes) => {
    const out = Buffer.alloc(2 + bytes.length);
    out.writeUInt16BE(bytes.length);
    bytes.copy(out, 2);
    return out;
  };
  const familyWild = Buffer.from([0xff, 0xff]);
  const none = Buffer.alloc(0);
  const entry = [familyWild, field(none), field(none), field(Buffer.from("MIT-MAGIC-COOKIE-1")), field(randomBytes(16))];
  writeFileSync(file, Buffer.concat(entry), { mode: 0o600 });
}

// Starts Xvfb on a display number it finds free itself; resolves to ":N".
function startDisplay(authority) {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-auth", authority, "-nolisten", "tcp", "-screen", "0", "1920x1200x24"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  displays.push(xvfb);
  return new Promise((resolve, reject) => {
    let text = "";
    xvfb.once("error", reject);
    xvfb.once("exit", (code) => reject(new Error(`Xvfb ended with ${code} before it named its display`)));
    xvfb.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolve(`:${text.trim()}`);
    });
  });
}

// The worker: a shell in its own session bus that unlocks a keyring in its
// HOME, then runs each file name it reads, its output into the given log, and
// answers with the file's exit status. Services the bus starts write to the
// same output, so the answer carries a mark.
const STATUS_MARK = "selvary-e2e-status";
const WORKER = `
printf %s selvary-e2e | gnome-keyring-daemon --unlock --components=secrets >/dev/null
while read -r file log; do
  node e2e/run-file.mjs "$file" >"$log" 2>&1 </dev/null
  echo "${STATUS_MARK} $?"
done`;

async function startWorker(index) {
  const home = path.join(scratch, `home-${index}`);
  const authority = path.join(scratch, `xauthority-${index}`);
  mkdirSync(home);
  writeAuthority(authority);
  const display = await startDisplay(authority);
  const shell = spawn("dbus-run-session", ["--", "sh", "-c", WORKER], {
    cwd: frontendDir,
    env: { ...process.env, HOME: home, DISPLAY: display, XAUTHORITY: authority, NO_AT_BRIDGE: "1" },
    stdio: ["pipe", "pipe", "pipe"],
  });
  // What the bus and its services say is kept, and shown only if a file fails.
  const own = { display, text: "" };
  workerOutputs.push(own);
  shell.stderr.on("data", (chunk) => (own.text += chunk));
  const lines = createInterface({ input: shell.stdout })[Symbol.asyncIterator]();
  const ended = new Promise((resolve) => shell.once("exit", resolve));
  return {
    async run(file, log) {
      shell.stdin.write(`${file} ${log}\n`);
      for (;;) {
        const { value, done } = await lines.next();
        if (done) throw new Error(`the worker on display ${display} ended:\n${own.text}`);
        if (value.startsWith(`${STATUS_MARK} `)) return Number(value.slice(STATUS_MARK.length + 1));
        own.text += `${value}\n`;
      }
    },
    async stop() {
      shell.stdin.end();
      await ended;
    },
  };
}

const results = new Array(files.length);
let printed = 0;
let passed = 0;
let failed = 0;
function printDone() {
  while (printed < files.length && results[printed]) {
    const { file, status, output, seconds } = results[printed];
    console.log(`== ${file} (${seconds} s)`);
    process.stdout.write(output);
    // A file that ends without its summary, or fails without a failed case, counts as one failure.
    const summary = /(\d+) passed, (\d+) failed\n$/.exec(output);
    if (summary) {
      passed += Number(summary[1]);
      failed += Number(summary[2]);
    }
    if (!summary || (status !== 0 && Number(summary[2]) === 0)) {
      failed += 1;
      console.log(`FAIL ${file} ended with status ${status}`);
    }
    printed += 1;
  }
}

let next = 0;
async function work(worker) {
  while (next < files.length) {
    const index = next++;
    const file = files[index];
    const log = path.join(scratch, `${file}.log`);
    const started = Date.now();
    const status = await worker.run(file, log);
    results[index] = { file, status, output: readFileSync(log, "utf8"), seconds: Math.round((Date.now() - started) / 1000) };
    printDone();
  }
  await worker.stop();
}

try {
  await Promise.all(Array.from({ length: workerCount }, async (_, i) => work(await startWorker(i))));
} finally {
  cleanUp();
}
if (failed > 0) {
  for (const { display, text } of workerOutputs) if (text) console.log(`== the session on display ${display}\n${text.trimEnd()}`);
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed > 0 ? 1 : 0);
