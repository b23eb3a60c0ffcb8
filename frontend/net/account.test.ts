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
  NOT_SAVED,
  renderAccountStatus,
  storeToken,
} from "./account";
import { replyWith, useReplyStandIn } from "./test-replies";

// The entry's name is what earlier versions stored the token under: it must not change.
const ENTRY = "qnt-token";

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
  vi.restoreAllMocks();
});

describe("the stored token", () => {
  it("follows the account in the order the changes were made", async () => {
    Object.assign(account, { token: "t1", nick: "Аня", guest: false });
    void storeToken();
    Object.assign(account, { token: null, nick: "", guest: true });
    void storeToken();
    Object.assign(account, { token: "t2", nick: "Гость 5", guest: true });
    await storeToken();
    expect(credentialCalls).toEqual(["write qnt-token", "delete qnt-token", "write qnt-token"]);
    expect(credentials.get(ENTRY)).toBe("t2");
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
    localStorage.setItem(ENTRY, "old");
    credentials.set(ENTRY, "newer");
    failCredentials = false;
    await loadAccountToken();
    expect(account).toEqual({ token: "old", nick: "", guest: true });
    await vi.waitFor(() => expect(localStorage.getItem(ENTRY)).toBeNull());
    expect(credentials.get(ENTRY)).toBe("old");
  });

  it("keeps a token in local storage while the credential store refuses it, and uses it this run", async () => {
    localStorage.setItem(ENTRY, "old");
    failCredentials = true;
    await loadAccountToken();
    await storeToken();
    expect(account.token).toBe("old");
    expect(localStorage.getItem(ENTRY)).toBe("old");
  });

  it.each([
    ["a guest login", () => ensureGuest()],
    [
      "a login",
      () => {
        fill("a@b", "secret");
        return login();
      },
    ],
  ])("never puts the token of %s into local storage while the credential store refuses it", async (_, signIn) => {
    failCredentials = true;
    stand.answer = replyWith({ token: "t-secret", nick: "Аня", guest: true });
    const written = vi.spyOn(Storage.prototype, "setItem");
    await signIn();
    await storeToken();
    expect(account.token).toBe("t-secret");
    expect(credentialCalls).toContain("write qnt-token");
    expect(written.mock.calls.filter((call) => call.join(" ").includes("t-secret"))).toEqual([]);
    expect(Object.values(localStorage).filter((value: string) => value.includes("t-secret"))).toEqual([]);
  });

  it("tells a token the credential store refuses in the log and on the account line, until a write of it succeeds", async () => {
    failCredentials = true;
    stand.answer = replyWith({ token: "t-7", nick: "Аня", guest: true });
    await ensureGuest();
    await storeToken();
    expect(text("acc-status")).toBe(`гость: Аня (${NOT_SAVED})`);
    expect(await log.lines()).toEqual([
      "Сеть: гостевой вход как «Аня»",
      "Сеть: аккаунт не сохранён, хранилище учётных данных отказало: credential storage failed: locked",
    ]);
    failCredentials = false;
    await storeToken();
    expect(text("acc-status")).toBe("гость: Аня");
    expect(credentials.get(ENTRY)).toBe("t-7");
  });

  it("counts a token that cannot be read as none", async () => {
    credentials.set(ENTRY, "t1");
    failCredentials = true;
    await loadAccountToken();
    expect(account).toEqual({ token: null, nick: "", guest: true });
  });
});

describe("the account line", () => {
  const markup = '<img src=x onerror="alert(1)">';
  it.each([
    [null, "", true, "не привязан"],
    ["t1", markup, true, `гость: ${markup}`],
    ["t1", markup, false, `зарегистрирован: ${markup}`],
  ])("with token %s, nick %s and guest %s reads «%s», as plain text", (token, nick, guest, shown) => {
    Object.assign(account, { token, nick, guest });
    renderAccountStatus();
    expect(text("acc-status")).toBe(shown);
    expect(document.getElementById("acc-status")!.children).toHaveLength(0);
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
    credentials.set(ENTRY, "t1");
    logout();
    expect(text("acc-status")).toBe("не привязан");
    expect(await log.lines()).toEqual(["Сеть: выход из аккаунта"]);
    await vi.waitFor(() => expect(credentials.has(ENTRY)).toBe(false));
  });
});
