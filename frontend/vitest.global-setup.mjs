// The rules, the computer opponent and most of the page import the engine
// module, which the C++ build makes; without it nearly every test file would
// fail on its import, so the run stops at once and names the command instead.
import { existsSync } from "node:fs";

export default function checkEngineModule() {
  if (!existsSync(new URL("rules/generated/engine.mjs", import.meta.url))) {
    console.error("Нет модуля движка frontend/rules/generated/engine.mjs: его собирает ./scripts/build wasm");
    process.exit(1);
  }
}
