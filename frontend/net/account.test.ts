// The account block and the stored token. The credential store is the shell's, which
// cannot run here: a bridge keeps the entries in memory and can be told to fail.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { openGameLog, useLogFiles } from "../app/game-log";
import { loadSettings } from "../app/settings";
import { useMemoryLog, type MemoryLog } from "../app/test-log";
import { loadPage, text } from "../app/test-page";
import {
  account,
  ACCOUNT_KEY,
  ensureGuest,
  loadAccountToken,
  login,
  logout,
  register,
  renderAccountStatus,
  storeToken,
  TOKEN_KEY,
} from "./account";
import { useReplyStandIn } from "./test-replies";

let credentials: Map<string, string>;
let failCredentials: boolean;
let credentialCalls: string[];

function installBridge(): void {
  Object.defineProperty(window, "__SELVARY_BRIDGE__", {
    configurable: true,
    value: {
      serverBaseUrl: "",
      async invoke(command: string, args: { name: string; value?: string }) {
        credentialCalls.push(`${command.replace("plugin:credentials|", "")} ${args.name}`);
        await new Promise((resolve) => setTimeout(resolve, 1));
        if (failCredentials) throw new Error("credential storage failed: locked");
        if (command === "plugin:credentials|read") return credentials.get(args.name) ?? null;
        if (command === "plugin:credentials|write") credentials.set(args.name, args.value!);
        if (command === "plugin:credentials|delete") credentials.delete(args.name);
        return null;
      },
    },
  });
}

let log: MemoryLog;

const stand = useReplyStandIn();
const sent = stand.sent;

function fill(email: string, password: string): void {
  (document.getElementById("acc-email") as HTMLInputElement).value = email;
  (document.getElementById("acc-pass") as HTMLInputElement).value = password;
}

beforeEach(() => {
  loadPage();
  localStorage.clear();
  loadSettings();
  credentials = new Map();
  failCredentials = false;
  credentialCalls = [];
  installBridge();
  Object.assign(account, { token: null, nick: "", guest: true });
  log = useMemoryLog();
  openGameLog();
});
afterEach(() => {
  delete (window as { __SELVARY_BRIDGE__?: unknown }).__SELVARY_BRIDGE__;
  useLogFiles(null);
});

describe("the stored token", () => {
  it("follows the account in the order the changes were made", async () => {
    Object.assign(account, { token: "t1", nick: "Аня", guest: false });
    void storeToken();
    Object.assign(account, { token: null, nick: "", guest: true });
    void storeToken();
    Object.assign(account, { token: "t2", nick: "Гость 5", guest: true });
    await storeToken();
    expect(credentialCalls).toEqual([`write ${TOKEN_KEY}`, `delete ${TOKEN_KEY}`, `write ${TOKEN_KEY}`]);
    expect(credentials.get(TOKEN_KEY)).toBe("t2");
    expect(Object.keys(localStorage)).toEqual([ACCOUNT_KEY]);
    expect(localStorage.getItem(ACCOUNT_KEY)).not.toContain("t2");
  });

  it("comes back after a restart with the account's nick and kind", async () => {
    Object.assign(account, { token: "t1", nick: "Аня", guest: false });
    await storeToken();
    Object.assign(account, { token: null, nick: "", guest: true });
    await loadAccountToken();
    expect(account).toEqual({ token: "t1", nick: "Аня", guest: false });
    renderAccountStatus();
    expect(text("acc-status")).toBe("зарегистрирован: Аня");
  });

  it("moves a token left in local storage into the credential store, and only then removes it", async () => {
    localStorage.setItem(TOKEN_KEY, "old");
    credentials.set(TOKEN_KEY, "newer");
    failCredentials = false;
    await loadAccountToken();
    expect(account).toEqual({ token: "old", nick: "", guest: true });
    await vi.waitFor(() => expect(localStorage.getItem(TOKEN_KEY)).toBeNull());
    expect(credentials.get(TOKEN_KEY)).toBe("old");
  });

  it("keeps a token in local storage while the credential store refuses it, and uses it this run", async () => {
    localStorage.setItem(TOKEN_KEY, "old");
    failCredentials = true;
    await loadAccountToken();
    await storeToken();
    expect(account.token).toBe("old");
    expect(localStorage.getItem(TOKEN_KEY)).toBe("old");
  });

  it("counts a token that cannot be read as none", async () => {
    credentials.set(TOKEN_KEY, "t1");
    failCredentials = true;
    await loadAccountToken();
    expect(account).toEqual({ token: null, nick: "", guest: true });
  });
});

describe("login and registration forms", () => {
  it.each([
    ["login", "", "secret", "Введите email и пароль"],
    ["login", "   ", "secret", "Введите email и пароль"],
    ["login", "a@b", "", "Введите email и пароль"],
    ["register", "a@b", "1234567", "Нужны email и пароль не короче 8 символов"],
    ["register", "  ", "12345678", "Нужны email и пароль не короче 8 символов"],
  ] as const)("%s with «%s» and «%s» says «%s» and sends nothing", async (action, email, password, hint) => {
    fill(email, password);
    await (action === "login" ? login() : register());
    expect(text("acc-hint")).toBe(hint);
    expect(sent()).toEqual([]);
  });

  it("sends the trimmed e-mail, the password as typed and, for registration, the saved nick", async () => {
    localStorage.setItem("selvary-settings", JSON.stringify({ nick: "Аня" }));
    loadSettings();
    (document.getElementById("set-nick") as HTMLInputElement).value = "не сохранён";
    fill("  a@b.example ", "        ");
    await login();
    fill(" a@b.example", "пароль12");
    await register();
    expect(sent()).toEqual([
      'POST login.php {"email":"a@b.example","password":"        "}',
      'POST register.php {"nick":"Аня","email":"a@b.example","password":"пароль12"}',
    ]);
  });

  it("after a registration shows the server's message, or only the mail hint when it sent none", async () => {
    fill("a@b", "12345678");
    stand.answer = () => ({ status: 200, body: '{"message":"<b>Письмо</b> отправлено."}' });
    await register();
    expect(text("acc-hint")).toBe("<b>Письмо</b> отправлено. Проверьте почту и подтвердите email.");
    stand.answer = () => ({ status: 200, body: "{}" });
    await register();
    expect(text("acc-hint")).toBe("Проверьте почту и подтвердите email.");
    expect(account.token).toBeNull();
  });

  it("treats a login reply without a token as a failure, not as «Вход выполнен»", async () => {
    fill("a@b", "x");
    stand.answer = () => ({ status: 200, body: '{"nick":"Аня","guest":false}' });
    await login();
    expect(text("acc-hint")).toBe("Сервер не прислал данные входа");
    expect(account.token).toBeNull();
  });

  it("shows a failed login's text and keeps both fields", async () => {
    fill("a@b", "wrong");
    stand.answer = () => ({ status: 401, body: '{"error":"Неверный email или пароль"}' });
    await login();
    expect(text("acc-hint")).toBe("Неверный email или пароль");
    expect([
      (document.getElementById("acc-email") as HTMLInputElement).value,
      (document.getElementById("acc-pass") as HTMLInputElement).value,
    ]).toEqual(["a@b", "wrong"]);
  });
});

describe("guest login and logout", () => {
  it("a guest login without a token in its reply holds no account", async () => {
    stand.answer = () => ({ status: 200, body: '{"nick":"Игрок"}' });
    await expect(ensureGuest()).resolves.toBe(false);
    expect(account.token).toBeNull();
  });

  it("sends nothing while a token is held, whether or not the server still takes it", async () => {
    account.token = "stale";
    await expect(ensureGuest()).resolves.toBe(true);
    expect(sent()).toEqual([]);
  });

  it("logout without an account still clears the store and logs it", async () => {
    credentials.set(TOKEN_KEY, "t1");
    logout();
    expect(text("acc-status")).toBe("не привязан");
    expect(await log.lines()).toEqual(["Сеть: выход из аккаунта"]);
    await vi.waitFor(() => expect(credentials.has(TOKEN_KEY)).toBe(false));
  });
});
