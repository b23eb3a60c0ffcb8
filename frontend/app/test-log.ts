// Test support: the game log written to memory instead of the shell's files.
import { expect, vi } from "vitest";
import { logWritesSettled, useLogFiles } from "./game-log";

export interface MemoryLog {
  /** Everything written so far. */
  text(): string;
  /** The lines written once some have arrived, without their time stamps. */
  lines(): Promise<string[]>;
}

/** Puts the log in memory until `useLogFiles(null)`. */
export function useMemoryLog(): MemoryLog {
  let written = "";
  useLogFiles({
    appDataDir: async () => "data",
    makeDirectory: async () => undefined,
    writeTextFile: async (_path, line) => {
      written += line;
    },
  });
  return {
    text: () => written,
    async lines() {
      await vi.waitFor(async () => {
        await logWritesSettled();
        expect(written).not.toBe("");
      });
      return written
        .split("\n")
        .filter(Boolean)
        .map((line) => line.replace(/^\[\d\d:\d\d:\d\d\] /, ""));
    },
  };
}
