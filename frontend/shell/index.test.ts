// The page functions' own work before the bridge: what they send and what they refuse.
// The bridge itself and the shell behind it are tested in the real window (e2e).
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { BaseDirectory, SeekMode, appDataDir, invokeCommand, makeDirectory, serverBaseUrl, writeTextFile } from "./index";

type Sent = { command: string; args: unknown; options: unknown };
let sent: Sent[];

beforeEach(() => {
  sent = [];
  Object.defineProperty(window, "__SELVARY_BRIDGE__", {
    configurable: true,
    value: {
      serverBaseUrl: "http://127.0.0.1:8787/api/",
      invoke: (command: string, args: unknown, options: unknown) => {
        sent.push({ command, args, options });
        return Promise.resolve("answer");
      },
    },
  });
});
afterEach(() => {
  delete (window as { __SELVARY_BRIDGE__?: unknown }).__SELVARY_BRIDGE__;
});

describe("numberings", () => {
  it("map names to numbers and back", () => {
    expect([BaseDirectory.AppData, BaseDirectory[14], BaseDirectory.Audio, BaseDirectory.Template]).toEqual([
      14,
      "AppData",
      1,
      23,
    ]);
    expect([SeekMode.Start, SeekMode.End, SeekMode[1]]).toEqual([0, 2, "Current"]);
  });
});

describe("page functions", () => {
  it("send the commands the shell expects", async () => {
    await expect(appDataDir()).resolves.toBe("answer");
    await expect(invokeCommand("greet")).resolves.toBe("answer");
    await expect(makeDirectory("/home/и/d", { recursive: true })).resolves.toBeUndefined();
    await writeTextFile("/home/и/d/лог 1.log", "ж", { append: true });
    await writeTextFile(new URL("file:///home/u/x.log"), "");

    expect(sent.slice(0, 3)).toEqual([
      { command: "plugin:path|resolve_directory", args: { directory: 14 }, options: undefined },
      { command: "greet", args: {}, options: undefined },
      { command: "plugin:fs|mkdir", args: { path: "/home/и/d", options: { recursive: true } }, options: undefined },
    ]);
    const [append, create] = sent.slice(3);
    expect(append.command).toBe("plugin:fs|write_text_file");
    expect(Array.from(append.args as Uint8Array)).toEqual([0xd0, 0xb6]);
    expect(append.options).toEqual({
      headers: { path: "%2Fhome%2F%D0%B8%2Fd%2F%D0%BB%D0%BE%D0%B3%201.log", options: '{"append":true}' },
    });
    expect(create.options).toEqual({ headers: { path: "file%3A%2F%2F%2Fhome%2Fu%2Fx.log", options: undefined } });
  });

  it("reject a URL of another protocol before sending anything", async () => {
    const url = new URL("https://example.org/x.log");
    await expect(makeDirectory(url)).rejects.toThrow(new TypeError("Must be a file URL."));
    await expect(writeTextFile(url, "x")).rejects.toThrow(new TypeError("Must be a file URL."));
    expect(sent).toEqual([]);
  });
});

describe("serverBaseUrl", () => {
  it("is the bridge's address, and undefined without a shell", () => {
    expect(serverBaseUrl()).toBe("http://127.0.0.1:8787/api/");
    delete (window as { __SELVARY_BRIDGE__?: unknown }).__SELVARY_BRIDGE__;
    expect(serverBaseUrl()).toBeUndefined();
  });
});
