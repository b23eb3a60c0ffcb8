// Runs the cases of one *.e2e.mjs file one after another; prints "N passed, N failed".
// run.mjs starts it on a display with a session bus and an unlocked Secret Service.
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { registeredTests } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
await import(pathToFileURL(path.join(here, process.argv[2])).href);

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
