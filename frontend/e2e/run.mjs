// Runs every *.e2e.mjs file of this folder; prints "N passed, N failed".
import { readdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { registeredTests } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const only = process.argv.slice(2);
const files = readdirSync(here)
  .filter((f) => f.endsWith(".e2e.mjs"))
  .filter((f) => only.length === 0 || only.some((o) => f.includes(o)))
  .sort();
for (const file of files) await import(pathToFileURL(path.join(here, file)).href);

// A case that hangs fails instead of stopping the run.
const caseTimeout = Number(process.env.SELVARY_E2E_TIMEOUT_MS ?? 120000);
function withTimeout(promise, name, timeout) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${name}: no result within ${timeout} ms`)), timeout);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

let passed = 0;
let failed = 0;
for (const { name, fn, timeoutMs } of registeredTests()) {
  const started = Date.now();
  try {
    await withTimeout(fn(), name, Math.max(caseTimeout, timeoutMs ?? 0));
    passed += 1;
    console.log(`ok   ${name} (${Date.now() - started} ms)`);
  } catch (error) {
    failed += 1;
    console.log(`FAIL ${name}\n     ${String(error?.stack ?? error).split("\n").join("\n     ")}`);
  }
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed > 0 ? 1 : 0);
