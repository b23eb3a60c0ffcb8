/// <reference types="vitest/config" />
import { defineConfig } from "vite";

export default defineConfig({
  base: "/",
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    modulePreload: false,
    target: "es2022",
  },
  test: {
    environment: "jsdom",
    globalSetup: ["vitest.global-setup.mjs"],
    // A zone away from UTC, so that tests tell UTC from local time on any machine.
    env: { TZ: "Europe/Berlin" },
    setupFiles: ["./test-setup.ts"],
    // Some tests talk to a real server while the native and real-window tests load the machine.
    testTimeout: 20000,
    include: ["**/*.test.ts"],
    exclude: ["node_modules/**", "dist/**", "e2e/**"],
  },
});
