// Shared by the benchmark scripts: command-line counts, and from the tests'
// own helpers Debian's Chromium and front-end modules bundled with Vite.
export { bundleModule, frontendDir, launchChromium } from "../frontend/e2e/web-engines.mjs";

/** The whole number after `flag` in argv, above 0, or `fallback` without the flag. */
export function countFlag(argv, flag, fallback) {
  const at = argv.indexOf(flag);
  if (at < 0) return fallback;
  const n = Number(argv[at + 1]);
  if (!Number.isInteger(n) || n < 1) throw new Error(`${flag} wants a whole number above 0`);
  return n;
}
