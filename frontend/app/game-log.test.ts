import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  describeMove,
  logFileName,
  logLine,
  logLineText,
  logWritesSettled,
  openGameLog,
  useLogFiles,
  type LogFiles,
} from "./game-log";

/** Files in memory, with the shell's rules for creating and appending. */
class MemoryFiles implements LogFiles {
  files = new Map<string, string>();
  directoryFails = false;
  calls: string[] = [];

  async appDataDir() {
    return "/home/player/.local/share/com.quintor.app";
  }

  async makeDirectory(path: string) {
    this.calls.push(`mkdir ${path}`);
    if (this.directoryFails) throw "failed to create directory";
  }

  async writeTextFile(path: string, text: string, options?: { append?: boolean; createNew?: boolean }) {
    await Promise.resolve();
    if (options?.createNew && this.files.has(path)) throw "failed to open file: exists";
    this.files.set(path, options?.append ? (this.files.get(path) ?? "") + text : text);
  }

  only(): string {
    expect(this.files.size).toBe(1);
    return [...this.files.values()][0];
  }
}

async function settle() {
  for (let i = 0; i < 20; i++) await Promise.resolve();
  await logWritesSettled();
}

let files: MemoryFiles;

beforeEach(() => {
  files = new MemoryFiles();
  useLogFiles(files);
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date(2026, 8, 18, 16, 5, 9, 512));
});

afterEach(() => {
  vi.useRealTimers();
  useLogFiles(null);
});

describe("log texts", () => {
  it("names the file by the UTC second, and later tries with a number", () => {
    const madeAt = new Date(Date.UTC(2026, 8, 18, 14, 5, 9, 512));
    expect(logFileName(madeAt)).toBe("selvary-2026-09-18T14-05-09.log");
    expect(logFileName(madeAt, 2)).toBe("selvary-2026-09-18T14-05-09-2.log");
    expect(logFileName(new Date(Date.UTC(2027, 0, 2, 3, 4, 5)))).toBe("selvary-2027-01-02T03-04-05.log");
    // Already the next day, and year, in the tests' zone.
    expect(logFileName(new Date(Date.UTC(2026, 11, 31, 23, 59, 59)))).toBe("selvary-2026-12-31T23-59-59.log");
  });

  it("writes lines with the local time", () => {
    expect(logLineText("белые бросают: 3 и 5", new Date(2026, 0, 1, 9, 5, 3))).toBe("[09:05:03] белые бросают: 3 и 5\n");
  });

  it.each([
    [{ from: -1, to: 21, die: 3 }, 0, "белые: бар → 22-й пункт (кубик 3)"],
    [{ from: 18, to: 24, die: 6 }, 1, "чёрные: 19-й пункт → выброс (кубик 6)"],
    [{ from: 24, to: 2, die: 3 }, 1, "чёрные: бар → 3-й пункт (кубик 3)"],
    [{ from: 0, to: -1, die: 1 }, 0, "белые: 1-й пункт → выброс (кубик 1)"],
  ] as const)("describes %j of side %i", (move, side, text) => {
    expect(describeMove(move, side)).toBe(text);
  });
});

describe("the log file", () => {
  it("takes the lines logged before it exists first, then appends in order", async () => {
    logLine("Сеть: вход как «Гость»");
    openGameLog();
    logLine("Партия: короткие сельвары. Игрок: Игрок, компьютер — чёрные (easy)");
    await settle();
    logLine("белые бросают: 3 и 5");
    logLine("белые: 8-й пункт → 5-й пункт (кубик 3)");
    await settle();
    const path = "/home/player/.local/share/com.quintor.app/selvary-2026-09-18T14-05-09.log";
    expect([...files.files.keys()]).toEqual([path]);
    expect(files.only()).toBe(
      "[16:05:09] Сеть: вход как «Гость»\n" +
        "[16:05:09] Партия: короткие сельвары. Игрок: Игрок, компьютер — чёрные (easy)\n" +
        "[16:05:09] белые бросают: 3 и 5\n" +
        "[16:05:09] белые: 8-й пункт → 5-й пункт (кубик 3)\n",
    );
    expect(files.calls).toEqual(["mkdir /home/player/.local/share/com.quintor.app"]);
  });

  it("keeps a game of the same second in a file of its own", async () => {
    openGameLog();
    logLine("первая партия");
    await settle();
    openGameLog();
    logLine("вторая партия");
    await settle();
    const directory = "/home/player/.local/share/com.quintor.app";
    expect(files.files.get(`${directory}/selvary-2026-09-18T14-05-09.log`)).toBe("[16:05:09] первая партия\n");
    expect(files.files.get(`${directory}/selvary-2026-09-18T14-05-09-2.log`)).toBe("[16:05:09] вторая партия\n");
  });

  it("gives a new game's lines to its own file even when an older file is made later", async () => {
    openGameLog();
    openGameLog();
    logLine("заголовок второй партии");
    await settle();
    const contents = [...files.files.values()];
    expect(contents.sort()).toEqual(["", "[16:05:09] заголовок второй партии\n"]);
  });

  it("loses nothing when the folder cannot be made, and hands it all to the next file", async () => {
    files.directoryFails = true;
    openGameLog();
    logLine("строка без файла");
    await settle();
    expect(files.files.size).toBe(0);
    files.directoryFails = false;
    openGameLog();
    logLine("следующая партия");
    await settle();
    expect(files.only()).toBe("[16:05:09] строка без файла\n[16:05:09] следующая партия\n");
  });

  it("goes on after a failed append", async () => {
    openGameLog();
    await settle();
    const append = files.writeTextFile.bind(files);
    let failNext = true;
    files.writeTextFile = async (path, text, options) => {
      if (failNext && options?.append) {
        failNext = false;
        throw "disk full";
      }
      return append(path, text, options);
    };
    logLine("потеряна");
    logLine("записана");
    await settle();
    expect(files.only()).toBe("[16:05:09] записана\n");
  });
});
