// Shared by the benchmark scripts: command-line counts, a check for what the
// build makes, and from the tests' own helpers Debian's Chromium and front-end
// modules bundled with Vite.
import { existsSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
export { bundleModule, frontendDir, launchChromium } from "../frontend/e2e/web-engines.mjs";

export const repoDir = fileURLToPath(new URL("../", import.meta.url));

/** Ends the run with one line naming the command that builds the first missing file (paths from the repository's top). */
export function requireBuilt(...files) {
  for (const file of files) {
    if (!existsSync(path.join(repoDir, file))) {
      console.error(`нет ${file}: его собирает ./scripts/build`);
      process.exit(1);
    }
  }
}

/** The whole number after `flag` in argv, above 0, or `fallback` without the flag. */
export function countFlag(argv, flag, fallback) {
  const at = argv.indexOf(flag);
  if (at < 0) return fallback;
  const n = Number(argv[at + 1]);
  if (!Number.isInteger(n) || n < 1) throw new Error(`${flag} wants a whole number above 0`);
  return n;
}
